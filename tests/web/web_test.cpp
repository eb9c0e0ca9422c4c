// The web program's own rules, without a server: who may try a password
// and when, how long a session lasts, which headers make a POST the page's
// own, which addresses are this machine only, what a CSV cell may begin
// with, the users file's checks, and how the alarms' writes and history
// are read and written.
#include "support/support.h"
#include "web/alarmreplies.h"
#include "web/body.h"
#include "web/csvexport.h"
#include "web/params.h"
#include "web/options.h"
#include "web/requests.h"
#include "web/sessions.h"
#include "web/users.h"

#include <gtest/gtest.h>

#include <sodium.h>

#include <QFile>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct Init {
    Init()
    {
        if (sodium_init() < 0)
            std::abort();
    }
} init;

struct Try {
    std::string name;
    std::string address;
    bool right = false;
    std::chrono::seconds at{0}; // since the first try
};

TEST(WebThrottle, SlowsTheAttackerNotTheUser)
{
    const std::vector<Try> threeWrongAna = {
        {"ana", "10.0.0.9"}, {"ana", "10.0.0.9"}, {"ana", "10.0.0.9"}};
    std::vector<Try> manyNames;
    for (int k = 0; k < Throttle::freePerAddress; ++k)
        manyNames.push_back({"usuario" + std::to_string(k), "10.0.0.9"});
    std::vector<Try> manyNames6;
    for (int k = 0; k < Throttle::freePerAddress; ++k)
        manyNames6.push_back(
            {"usuario" + std::to_string(k), k % 2 ? "2001:db8:1:2::1" : "2001:db8:1:2:ffff::7"});
    // Wrong tries, each as soon as the last wait allows.
    std::vector<Try> waited = threeWrongAna;
    for (const int s : {5, 15, 35, 75, 135})
        waited.push_back({"ana", "10.0.0.9", false, std::chrono::seconds(s)});

    const struct {
        const char *row;
        std::vector<Try> before;
        Try last;
        int wait;
    } rows[] = {
        {"the owner of the name, from her own address", threeWrongAna, {"ana", "10.0.0.5"}, 0},
        {"the attacker, for that name", threeWrongAna, {"ana", "10.0.0.9"}, 5},
        {"the attacker, for another name", threeWrongAna, {"luis", "10.0.0.9"}, 0},
        {"two wrong tries are free",
         {{"ana", "10.0.0.9"}, {"ana", "10.0.0.9"}},
         {"ana", "10.0.0.9"},
         0},
        {"the wait passes", threeWrongAna, {"ana", "10.0.0.9", false, 5s}, 0},
        {"a right password starts the count again",
         {{"ana", "10.0.0.9"},
          {"ana", "10.0.0.9"},
          {"ana", "10.0.0.9", true},
          {"ana", "10.0.0.9"},
          {"ana", "10.0.0.9"}},
         {"ana", "10.0.0.9"},
         0},
        {"guesses over many names from one address", manyNames, {"maria", "10.0.0.9"}, 5},
        {"the same guesses from another address", manyNames, {"maria", "10.0.0.8"}, 0},
        {"one machine's IPv6 addresses count as one",
         manyNames6,
         {"maria", "2001:db8:1:2:abcd::1"},
         5},
        {"another IPv6 network", manyNames6, {"maria", "2001:db8:1:3::1"}, 0},
        {"the wait doubles up to a minute", waited, {"ana", "10.0.0.9", false, 136s}, 59},
        {"forgotten after a quarter of an hour",
         {{"ana", "10.0.0.9"}, {"ana", "10.0.0.9"}},
         {"ana", "10.0.0.9", false, 16min},
         0},
        {"an IPv4 address as IPv6", threeWrongAna, {"ana", "::ffff:10.0.0.9"}, 5},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.row);
        Throttle t;
        const auto start = Throttle::Clock::now();
        for (const Try &x : r.before) {
            ASSERT_EQ(t.begin(x.name, x.address, start + x.at), 0)
                << x.name << '@' << x.address << " at " << x.at.count();
            if (x.right)
                t.succeeded(x.name, x.address);
        }
        EXPECT_EQ(t.begin(r.last.name, r.last.address, start + r.last.at), r.wait);
    }
}

TEST(WebThrottle, TriesAtOnceCheckNoMorePasswordsThanAllowed)
{
    Throttle t;
    std::atomic<int> allowed{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < 60; ++k)
        threads.emplace_back([&] {
            if (t.begin("ana", "10.0.0.9") == 0)
                ++allowed;
        });
    for (std::thread &th : threads)
        th.join();
    EXPECT_EQ(allowed, Throttle::freePerName);
}

TEST(WebSessions, EndWhenTheirTimeOrTheirUserGoes)
{
    const auto start = Sessions::Clock::now();
    const struct {
        const char *row;
        std::chrono::seconds after;
        bool closeAna, closeToken;
        bool anaValid, luisValid;
    } rows[] = {
        {"a fresh session", 0s, false, false, true, true},
        {"a second before its end", 59s, false, false, true, true},
        {"past its expiry", 60s, false, false, false, false},
        {"its user removed: every one of hers ends, no one else's", 1s, true, false, false, true},
        {"logged out: that token alone", 1s, false, true, false, true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.row);
        Sessions s(60s);
        const std::string ana = s.open("ana", start), ana2 = s.open("ana", start),
                          luis = s.open("luis", start);
        EXPECT_EQ(ana.size(), 64u);
        EXPECT_NE(ana, ana2);
        // Each session's write token is its own, and not its cookie's.
        const std::string write = s.writeToken(ana, start);
        EXPECT_EQ(write.size(), 64u);
        EXPECT_NE(write, ana);
        EXPECT_NE(write, s.writeToken(ana2, start));
        if (r.closeAna) {
            EXPECT_EQ(s.closeUser("ana"), 2);
        }
        if (r.closeToken) {
            s.close(ana);
            s.close(ana2);
        }
        EXPECT_EQ(s.user(ana, start + r.after).has_value(), r.anaValid);
        EXPECT_EQ(s.user(ana2, start + r.after).has_value(), r.anaValid);
        EXPECT_EQ(s.user(luis, start + r.after).value_or(""), r.luisValid ? "luis" : "");
        // A session that ended has no write token any more.
        EXPECT_EQ(s.writeToken(ana, start + r.after) == write, r.anaValid);
        EXPECT_EQ(s.writeToken(ana, start + r.after).empty(), !r.anaValid);
    }
}

TEST(WebAlarmWrites, BodiesAreReadStrictly)
{
    const std::string two = std::string(params::longestComment - 1, 'x') + "\u00f1";
    const std::string over = std::string(params::longestComment, 'x') + "\u00f1";
    const struct {
        const char *row;
        std::string body;
        bool acknowledge; // else silence
        std::string error; // a word of the message; empty: accepted
        std::int64_t aviso = 0;
        std::string comment = "";
        int minutes = 0;
    } rows[] = {
        {"a comment", R"({"aviso": 7, "comentario": "Revisado, puerta cerrada"})", true, "", 7,
         "Revisado, puerta cerrada"},
        {"escapes decoded", R"({"aviso":1,"comentario":"a\"b\\c\n\u00e9\ud83d\ude00\/"})", true, "",
         1, "a\"b\\c\n\xc3\xa9\xf0\x9f\x98\x80/"},
        {"UTF-8 as it came",
         "{\"aviso\":1,\"comentario\":\"ma\xc3\xb1"
         "ana\"}",
         true, "", 1,
         "ma\xc3\xb1"
         "ana"},
        {"no comment", R"( {"aviso":3} )", true, "", 3},
        {"2000 characters, the last of two bytes", "{\"aviso\":1,\"comentario\":\"" + two + "\"}",
         true, "", 1, std::string(params::longestComment - 1, 'x') + "\xc3\xb1"},
        {"2001 characters", "{\"aviso\":1,\"comentario\":\"" + over + "\"}", true,
         "demasiado largo"},
        {"an hour", R"({"aviso": 12, "minutos": 60})", false, "", 12, "", 60},
        {"a week", R"({"aviso": 12, "minutos": 10080})", false, "", 12, "", 10080},
        {"a week and a minute", R"({"aviso": 12, "minutos": 10081})", false, "entre 1 y 10080"},
        {"no time", R"({"aviso": 12, "minutos": 0})", false, "entre 1 y 10080"},
        {"minutes as text", R"({"aviso": 12, "minutos": "60"})", false, "entre 1 y 10080"},
        {"minutes with a fraction", R"({"aviso": 12, "minutos": 1.5})", false, "entero"},
        {"no alarm", R"({"comentario": "x"})", true, "Falta el aviso"},
        {"alarm zero", R"({"aviso": 0})", true, "Falta el aviso"},
        {"alarm as text", R"({"aviso": "7"})", true, "Falta el aviso"},
        {"a number past 64 bits", R"({"aviso": 99999999999999999999})", true, "demasiado grande"},
        {"a leading zero", R"({"aviso": 07})", true, "entero"},
        {"an unknown field", R"({"aviso": 7, "usuario": "otro"})", true, "desconocido"},
        {"a field twice", R"({"aviso": 7, "aviso": 8})", true, "repetido"},
        {"a nested value", R"({"aviso": {"id": 7}})", true, "entero"},
        {"not an object", R"([7])", true, "objeto"},
        {"cut short", R"({"aviso": 7, "comentario": "abc)", true, "no se cierra"},
        {"text after the object", R"({"aviso": 7} x)", true, "sobra"},
        {"a raw line end in a text", "{\"aviso\":7,\"comentario\":\"a\nb\"}", true, "control"},
        {"a lone low surrogate", R"({"aviso":7,"comentario":"\udc00"})", true, "escape"},
        {"a high surrogate alone", R"({"aviso":7,"comentario":"\ud83dx"})", true, "escape"},
        {"an overlong slash", "{\"aviso\":7,\"comentario\":\"\xc0\xaf\"}", true, "UTF-8"},
        {"an encoded surrogate", "{\"aviso\":7,\"comentario\":\"\xed\xa0\x80\"}", true, "UTF-8"},
        {"a cut character at the end", "{\"aviso\":7,\"comentario\":\"\xc3", true, "UTF-8"},
        {"empty", "", true, "objeto"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.row);
        body::Object b;
        std::string error;
        params::Acknowledge a;
        params::Silence s;
        const bool ok = body::parse(r.body, b, error) &&
            (r.acknowledge ? params::acknowledge(b, a, error) : params::silence(b, s, error));
        EXPECT_EQ(ok, r.error.empty()) << error;
        if (!r.error.empty()) {
            EXPECT_NE(error.find(r.error), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(r.acknowledge ? a.aviso : s.aviso, r.aviso);
        EXPECT_EQ(a.comentario, r.comment);
        EXPECT_EQ(s.minutos, r.minutes);
    }
}

TEST(WebAlarmHistory, FiltersAndTheirCsv)
{
    const struct {
        const char *row;
        params::Map query;
        std::string error; // empty: accepted
        std::string station = "";
        std::optional<std::int64_t> desde = std::nullopt, hasta = std::nullopt;
    } rows[] = {
        {"nothing: every alarm", {}, ""},
        {"one station, from a day",
         {{"estacion", "nave"}, {"desde", "2026-12-07T00:00:00Z"}},
         "",
         "nave",
         1796601600000},
        {"up to an instant",
         {{"hasta", "2026-12-07T01:00:00+01:00"}},
         "",
         "",
         std::nullopt,
         1796601600000},
        {"an empty range",
         {{"desde", "2026-12-07T00:00:00Z"}, {"hasta", "2026-12-07T00:00:00Z"}},
         "vacío"},
        {"a date that is none", {{"desde", "2026-02-30T00:00:00Z"}}, "no es válida"},
        {"a station's name that is no UTF-8", {{"estacion", "na\xffve"}}, "no es válido"},
        {"an unknown filter", {{"puerto", "1"}}, "desconocido"},
        {"a filter twice", {{"estacion", "a"}, {"estacion", "b"}}, "repetido"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.row);
        params::History h;
        std::string error;
        EXPECT_EQ(params::history(r.query, h, error), r.error.empty()) << error;
        if (!r.error.empty()) {
            EXPECT_NE(error.find(r.error), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(h.estacion, r.station);
        EXPECT_EQ(h.desde, r.desde);
        EXPECT_EQ(h.hasta, r.hasta);
    }

    const AlarmLine a("=nave", "1", "Sala (ºC)", "alto", "calor", "2026-12-07T14:03:09", "", 25.5,
                      22, "ana", "2026-12-07T14:10:00", "Abierta;\n\"ventilada\"", "", "");
    const AlarmLine b("nave", "2", "", "parada", "puerto parado", "2026-12-07T14:00:00",
                      "2026-12-07T15:00:00", std::nullopt, 600, "", "", "", "local",
                      "2026-12-07T16:00:00");
    const struct {
        const char *row;
        CsvFormat format;
        std::string header, lines;
    } files[] = {
        {"UTF-8, decimal point",
         {true, false},
         "Estación,Puerto,Columna,Condición,Regla,Inicio,Fin,Extremo,Límite,Reconocido por,"
         "Reconocido,Comentario,Silenciado por,Silenciado hasta\r\n",
         "'=nave,1,Sala (ºC),Sobre el máximo,calor,2026-12-07T14:03:09,,25.5,22,ana,"
         "2026-12-07T14:10:00,\"Abierta;\n\"\"ventilada\"\"\",,\r\n"
         "nave,2,,Puerto parado,puerto parado,2026-12-07T14:00:00,2026-12-07T15:00:00,,600,,,,"
         "local,2026-12-07T16:00:00\r\n"},
        {"Windows-1252, decimal comma",
         {false, true},
         "Estaci\xf3n;Puerto;Columna;Condici\xf3n;Regla;Inicio;Fin;Extremo;L\xedmite;Reconocido "
         "por;"
         "Reconocido;Comentario;Silenciado por;Silenciado hasta\r\n",
         "'=nave;1;Sala (\xba"
         "C);Sobre el m\xe1ximo;calor;2026-12-07T14:03:09;;25,5;22;ana;"
         "2026-12-07T14:10:00;\"Abierta;\n\"\"ventilada\"\"\";;\r\n"
         "nave;2;;Puerto parado;puerto parado;2026-12-07T14:00:00;2026-12-07T15:00:00;;600;;;;"
         "local;2026-12-07T16:00:00\r\n"},
    };
    for (const auto &f : files) {
        SCOPED_TRACE(f.row);
        const AlarmCsv csv(f.format);
        std::string out;
        csv.add({a, b}, out);
        EXPECT_EQ(csv.header(), f.header);
        EXPECT_EQ(out, f.lines);
    }
}

TEST(WebRequests, OnlyThePagesOwnPostsAndATrustedProxysAddress)
{
    const struct {
        const char *row;
        const char *origin, *referer, *site, *host;
        bool same;
    } posts[] = {
        {"the page's own", "http://127.0.0.1:8080", "", "", "127.0.0.1:8080", true},
        {"behind a proxy under https", "https://clima.example.org", "", "", "clima.example.org",
         true},
        {"https's port written out", "https://clima.example.org:443", "", "", "clima.example.org",
         true},
        {"the name in capitals", "https://Clima.Example.org", "", "", "clima.example.org", true},
        {"another site", "https://atacante.example", "", "", "clima.example.org", false},
        {"another port of the machine", "http://127.0.0.1:9000", "", "", "127.0.0.1:8080", false},
        {"a name that only begins as ours", "http://clima.example.org.atacante.example", "", "",
         "clima.example.org", false},
        {"an opaque origin", "null", "", "", "127.0.0.1:8080", false},
        {"an opaque origin, the browser says same origin", "null", "", "same-origin",
         "127.0.0.1:8080", true},
        {"the browser says another site", "http://127.0.0.1:8080", "", "cross-site",
         "127.0.0.1:8080", false},
        {"the browser says a sibling site", "", "", "same-site", "127.0.0.1:8080", false},
        {"no origin, the page as referer", "", "http://127.0.0.1:8080/entrar", "", "127.0.0.1:8080",
         true},
        {"no origin, another referer", "", "http://atacante.example/x", "", "127.0.0.1:8080",
         false},
        {"neither header", "", "", "", "127.0.0.1:8080", false},
        {"a user part in the referer", "", "http://127.0.0.1:8080@atacante.example/", "",
         "127.0.0.1:8080", false},
    };
    for (const auto &p : posts)
        EXPECT_EQ(requests::sameOrigin(p.origin, p.referer, p.site, p.host), p.same) << p.row;

    const struct {
        const char *row;
        std::vector<std::string> headers;
        const char *client;
    } forwarded[] = {
        {"none", {}, "127.0.0.1"},
        {"one address", {"203.0.113.7"}, "203.0.113.7"},
        {"the proxy's own entry is the last", {"10.6.6.6, 203.0.113.7"}, "203.0.113.7"},
        {"the last header", {"10.6.6.6", "198.51.100.2"}, "198.51.100.2"},
        {"IPv6 in brackets", {"[2001:db8::5]"}, "2001:db8::5"},
        {"not an address", {"203.0.113.7, desconocido"}, "127.0.0.1"},
    };
    for (const auto &f : forwarded)
        EXPECT_EQ(requests::forwardedClient(f.headers, "127.0.0.1"), f.client) << f.row;
    EXPECT_EQ(requests::canonical("::ffff:192.0.2.1"), "192.0.2.1");
}

TEST(WebOptions, WhatCountsAsThisMachineAndTheProxy)
{
    const struct {
        const char *host;
        bool loopback;
    } hosts[] = {
        {"127.0.0.1", true}, {"127.8.9.1", true}, {"::1", true},       {"localhost", true},
        {"::", false},       {"0.0.0.0", false},  {"10.0.0.1", false}, {"::ffff:10.0.0.1", false}};
    for (const auto &h : hosts)
        EXPECT_EQ(isLoopback(QString::fromLatin1(h.host)), h.loopback) << h.host;

    WebOptions o;
    QString error;
    ASSERT_EQ(parseWebArguments({"--escuchar", "[::]:8080"}, "/opt", o, error), WebParsed::Serve);
    EXPECT_EQ(o.host, "::");
    EXPECT_FALSE(isLoopback(o.host));
    ASSERT_EQ(parseWebArguments({"--proxy", "127.0.0.1"}, "/opt", o, error), WebParsed::Serve);
    EXPECT_EQ(o.proxy, "127.0.0.1");
    EXPECT_EQ(parseWebArguments({"--proxy", "proxy.example"}, "/opt", o, error), WebParsed::Bad);
    EXPECT_TRUE(error.contains("proxy")) << error.toStdString();
}

TEST(WebCsv, CellsASpreadsheetWouldRunAreNeutralisedNumbersAreNot)
{
    const struct {
        const char *row;
        const char *station, *column;
        const char *cell; // the header's second cell, decimal comma
    } rows[] = {
        {"a plain name", "nave", "Sala (ºC)", "Sala (ºC)"},
        {"a formula", "nave", "=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
        {"a command", "nave", "=cmd|' /C calc'!A0", "'=cmd|' /C calc'!A0"},
        {"a sum", "nave", "+1+2", "'+1+2"},
        {"a minus", "nave", "-1+2", "'-1+2"},
        {"an at", "nave", "@SUM(A1)", "'@SUM(A1)"},
        {"a tab", "nave", "\tx", "'\tx"},
        {"a carriage return", "nave", "\rx", "\"'\rx\""},
        {"a separator inside", "nave", "a;b", "\"a;b\""},
        {"a hostile station in a multi-station header", "=1+1", "Sala", "'=1+1 - puerto 1 - Sala"},
    };
    const auto info = [](int serie, const char *station, const char *column) {
        SeriesInfo s;
        s.serie = serie;
        s.estacion = station;
        s.puerto = "1";
        s.columna = column;
        return s;
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.row);
        std::vector<SeriesInfo> series{info(1, r.station, r.column)};
        const bool two = std::string(r.station) != "nave";
        if (two)
            series.push_back(info(2, "otra", r.column));
        const std::string header = CsvWriter(CsvFormat{true, true}, series).header();
        EXPECT_EQ(header.substr(0, header.find(two ? ";otra" : "\r\n")),
                  std::string("Hora;") + r.cell);
    }
    // Readings below zero stay numbers.
    CsvWriter csv(CsvFormat{true, true}, {info(3, "nave", "Sala")});
    std::string out;
    csv.add({Reading{"2026-12-07T10:00:00", 1000, 3, -3.5},
             Reading{"2026-12-07T10:00:01", 2000, 3, -0.25}},
            out);
    csv.finish(out);
    EXPECT_EQ(out, "2026-12-07T10:00:00;-3,5\r\n2026-12-07T10:00:01;-0,25\r\n");
}

TEST(WebUsers, FileChecks)
{
    TempFolder dir;
    const QString path = dir.file("usuarios.txt");
    QString error;
    EXPECT_FALSE(users::setPassword(path, "ana", "corta", error));
    EXPECT_TRUE(error.contains("al menos 8")) << error.toStdString();
    EXPECT_FALSE(QFile::exists(path));
    ASSERT_TRUE(users::setPassword(path, "ana", "cierzo-de-enero", error)) << error.toStdString();
    ASSERT_TRUE(users::setPassword(path, "luis", "bochorno-de-julio", error))
        << error.toStdString();
    EXPECT_TRUE(users::exposure(path).isEmpty());
    users::Table before;
    ASSERT_TRUE(before.load(path, error));
    EXPECT_TRUE(before.check("ana", "cierzo-de-enero"));

    ASSERT_TRUE(users::setPassword(path, "ana", "otra-clave-nueva", error));
    users::Table after;
    ASSERT_TRUE(after.load(path, error));
    EXPECT_EQ(after.changedFrom(before), std::vector<std::string>{"ana"});
    EXPECT_TRUE(after.changedFrom(after).empty());

    QFile::setPermissions(
        path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    EXPECT_TRUE(users::exposure(path).contains("chmod 600")) << users::exposure(path).toStdString();
}

} // namespace
