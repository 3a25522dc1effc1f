// zingle-scores: the score service the game's right click on its title screen talks to.
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "scores/http_server.h"
#include "scores/service.h"
#include "scores/store.h"

namespace {

const char* const kUsage =
    "usage: zingle-scores [--listen HOST:PORT] [--db URL] [--max-per-minute N]\n"
    "                     [--max-new-games-per-hour N] [--web DIR]\n"
    "                     [--request-timeout SECONDS] [--max-connections N]\n"
    "                     [--max-connections-per-address N]\n"
    "\n"
    "Keeps the high-score tables of Zingle! and answers the game's score exchange.\n"
    "\n"
    "  --listen HOST:PORT        address to serve (default 127.0.0.1:8080; 0.0.0.0:8080\n"
    "                            for a LAN; port 0 picks a free port)\n"
    "  --db URL                  sqlite:PATH (default sqlite:scores.db) or\n"
    "                            postgresql://USER:PASSWORD@HOST:PORT/DATABASE;\n"
    "                            sqlite:PATH?sync=normal answers without waiting for\n"
    "                            the disk (safe when the program crashes, not when\n"
    "                            the machine loses power)\n"
    "  --web DIR                 also serve the files of DIR (the game built for the\n"
    "                            browser: build-web/play) at /play/\n"
    "  --max-new-games-per-hour N\n"
    "                            games one client address may start per hour (429\n"
    "                            beyond; default 20; 0: no limit)\n"
    "  --max-per-minute N        exchanges one client address may make per minute\n"
    "                            (answered 429 beyond; default: no limit)\n"
    "  --request-timeout SECONDS time a client has to send its whole request (default 5)\n"
    "  --max-connections N       connections open at once, in all (default 4096; also\n"
    "                            bounded by the open-file limit); beyond: 503\n"
    "  --max-connections-per-address N\n"
    "                            connections open at once from one client address\n"
    "                            (default 64); beyond: 503\n"
    "  --help                    this text\n"
    "\n"
    "Pages: GET / (the tables as HTML, 20 games a page; /?after=N the games after N),\n"
    "GET /api/scores?gameid=N (JSON), GET /healthz (200 while the store answers),\n"
    "GET /kwscoreme.php?gameid=N&info=HEX (the game's exchange); with --web, GET /play/\n"
    "(the game in the browser, exchanging with this service).\n"
    "One line per request is logged on standard error; SIGINT or SIGTERM ends it.\n";

THttpServer* g_server = nullptr;

void OnSignal(int) {
  if (g_server) g_server->Stop();
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "zingle-scores: %s\n", message.c_str());
  return 1;
}

bool ParseCount(const char* text, int low, int high, int& value) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (!*text || *end || v < low || v > high) return false;
  value = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string listen = "127.0.0.1:8080", db = "sqlite:scores.db";
  TServiceOptions serviceOptions;
  THttpServerOptions httpOptions;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (i + 1 >= argc) return Fail("unknown option or missing value: " + a + " (see --help)");
    const char* value = argv[++i];
    int seconds = 0;
    if (a == "--listen") {
      listen = value;
    } else if (a == "--db") {
      db = value;
    } else if (a == "--web") {
      std::error_code ec;
      if (!std::filesystem::is_directory(value, ec))
        return Fail(std::string("--web wants the folder of the game's page, not '") + value + "'");
      serviceOptions.webDir = value;
    } else if (a == "--max-new-games-per-hour") {
      if (!ParseCount(value, 0, 1000000000, serviceOptions.maxNewGamesPerHour))
        return Fail(std::string("--max-new-games-per-hour wants a number, not '") + value + "'");
    } else if (a == "--max-per-minute") {
      if (!ParseCount(value, 0, 1000000000, serviceOptions.maxPerMinute))
        return Fail(std::string("--max-per-minute wants a number, not '") + value + "'");
    } else if (a == "--max-connections") {
      if (!ParseCount(value, 1, 1000000, httpOptions.maxConnections))
        return Fail(std::string("--max-connections wants a number from 1, not '") + value + "'");
    } else if (a == "--max-connections-per-address") {
      if (!ParseCount(value, 1, 1000000, httpOptions.maxConnectionsPerAddress))
        return Fail(std::string("--max-connections-per-address wants a number from 1, not '") + value + "'");
    } else if (a == "--request-timeout") {
      if (!ParseCount(value, 1, 3600, seconds))
        return Fail(std::string("--request-timeout wants 1 to 3600 seconds, not '") + value + "'");
      httpOptions.requestTimeoutMillis = seconds * 1000;
    } else {
      return Fail("unknown option: " + a + " (see --help)");
    }
  }

  std::unique_ptr<TScoreStore> store;
  try {
    store = OpenStore(db);
  } catch (const TStoreError& e) {
    return Fail(e.what());
  }
  TScoreService service(std::move(store), serviceOptions);
  THttpServer server([&service](const THttpRequest& r) { return service.Handle(r); }, httpOptions);
  try {
    server.Listen(listen);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }

  signal(SIGPIPE, SIG_IGN);
  // Every open connection takes a descriptor: use all the system allows this process.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  g_server = &server;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  std::fprintf(stderr, "zingle-scores: listening on %s, scores in %s\n", server.Address().c_str(),
               RedactedUrl(db).c_str());
  server.Run();
  g_server = nullptr;
  std::fprintf(stderr, "zingle-scores: stopped\n");
  return 0;
}
