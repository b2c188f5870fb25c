// A stand-in for the ordering platform, for trying the agent on one machine: serves the
// order stream and the sign-in and printer-key calls on 127.0.0.1, and sends orders on
// command (typed on standard input, or POSTed to /fake/emit).
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/fake_platform.hpp"

namespace {

using brivex::test::FakePlatform;
using brivex::test::FakeResponse;
using brivex::test::makeOrderJson;
using brivex::test::RecordedRequest;

// Nothing ties this text to the parsing in main, so an option or command changed there has to be
// changed here too.
constexpr const char* kUsage = R"(usage: fake-platform [--port N] [--api-key KEY] [--business-id ID]
                     [--email ADDRESS] [--password TEXT] [--no-key]

Serves on http://127.0.0.1:<port> (default 7800):
  GET  /v1/orders/printer?businessId=ID   the order stream (needs the key and id)
  POST /restaurants/login                 {"email","password"} -> {"token"}
  GET  /restaurants/getPrinterApiKey      -> {"apiKey","businessId"} (400 with --no-key)
  POST /restaurants/generatePrinterApiKey -> {"apiKey","businessId"}
  POST /fake/emit                         the body (an event wrapper) sent as an order event

Commands (standard input):
  kiosk [KIOSK_ID]    NEW_ORDER from a kiosk (default kiosk K1)
  order               ORDER_STATUS for one order now INPROGRESS
  status STATUS       ORDER_STATUS with another status (the agent ignores it)
  list N              ORDER_STATUS with an array of N orders in progress
  repeat              the last order event again (the agent prints it once)
  event TYPE JSON     any event: "event: TYPE", "data: JSON"
  raw TEXT            TEXT and a line feed, written to the stream as it is
  end | drop          end every open stream cleanly | cut it off
  fail N STATUS       answer the next N stream requests with STATUS
  info                streams and requests so far
  quit
)";

}  // namespace

// Exit status is 2 for wrong arguments, 1 when the platform cannot be created and 0 after a normal
// end. The command loop and the /fake/emit handler work on the same platform object.
int main(int argc, char** argv) {
  FakePlatform::Options options;
  options.port = 7800;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Takes the argument after the current flag and moves i onto it, so the loop's own ++i then
    // steps past it: with "--port 7801" i goes from 0 to 1 here and on to 2. When nothing follows,
    // i has not moved yet and the message names the flag.
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) {
        std::fprintf(stderr, "%s needs a value\n%s", args[i].c_str(), kUsage);
        std::exit(2);
      }
      return args[++i];
    };
    // Bound before value() moves i, so it keeps naming the flag.
    const std::string& a = args[i];
    if (a == "--port") {
      options.port = static_cast<std::uint16_t>(std::stoi(value()));
    } else if (a == "--api-key") {
      options.apiKey = value();
    } else if (a == "--business-id") {
      options.businessId = value();
    } else if (a == "--email") {
      options.email = value();
    } else if (a == "--password") {
      options.password = value();
    } else if (a == "--no-key") {
      options.keyExists = false;
    } else if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "unknown argument %s\n%s", a.c_str(), kUsage);
      return 2;
    }
  }

  // Declared outside the try block so that the platform lives until main returns, while a failed
  // start is still reported in one line.
  std::unique_ptr<FakePlatform> platform;
  try {
    platform = std::make_unique<FakePlatform>(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  FakePlatform& p = *platform;
  // The posted body goes out as it is, without the wrapper that sendOrder adds, and is not stored
  // in last: "repeat" does not send it again.
  p.setHandler("/fake/emit", [&p](const RecordedRequest& r) {
    FakeResponse response;
    if (r.method != "POST") {
      response.status = 405;
      return response;
    }
    p.sendEvent("order", r.body);
    response.body = "sent\n";
    return response;
  });

  std::printf("Fake platform on %s\n  api key %s, business id %s\n  sign-in %s / %s\n", p.baseURL().c_str(),
              p.apiKey().c_str(), p.businessId().c_str(), options.email.c_str(), options.password.c_str());
  std::printf("Type 'help' for commands.\n");
  std::fflush(stdout);

  // Shared by kiosk, order, status and list, and raised before each use: the first order is
  // order-1001 with number 1001. Numbers do not recur within a run but start over with the next
  // one.
  std::int64_t next = 1000;
  std::string last;
  // Puts body into the wrapper unquoted, as in {"type":"NEW_ORDER","body":{...}}, so it must
  // already be valid JSON. The whole wrapper is kept in last for "repeat".
  auto sendOrder = [&](const std::string& type, const std::string& body) {
    last = R"({"type":")" + type + R"(","body":)" + body + "}";
    p.sendEvent("order", last);
    std::printf("sent %s to %zu open stream(s)\n", type.c_str(), p.openStreams());
  };
  std::string line;
  // Only getline decides whether the loop goes on; the prompt and its flush run first on every
  // round. End of input ends the program just as "quit" does.
  while (std::printf("> "), std::fflush(stdout), std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command.empty()) continue;
    if (command == "quit" || command == "exit") break;
    if (command == "help") {
      std::fputs(kUsage, stdout);
    } else if (command == "kiosk") {
      // When the line holds no further word, the read fails before it touches the string, so the
      // default stays. The status and fail commands rely on the same behaviour.
      std::string kiosk = "K1";
      in >> kiosk;
      ++next;
      sendOrder("NEW_ORDER", makeOrderJson("order-" + std::to_string(next), next, "PENDING", "KIOSK", kiosk));
    } else if (command == "order" || command == "status") {
      std::string status = "INPROGRESS";
      if (command == "status") in >> status;
      ++next;
      sendOrder("ORDER_STATUS", makeOrderJson("order-" + std::to_string(next), next, status, "Anna"));
    } else if (command == "list") {
      // "list" alone sends two orders. "list 0" sends an empty array, and so does a word that is
      // not a number, because the failed read sets n to 0.
      int n = 2;
      in >> n;
      std::string body = "[";
      for (int i = 0; i < n; ++i) {
        ++next;
        body += (i ? "," : "") + makeOrderJson("order-" + std::to_string(next), next, "INPROGRESS", "Anna");
      }
      sendOrder("ORDER_STATUS", body + "]");
    } else if (command == "repeat") {
      if (last.empty()) {
        std::printf("nothing sent yet\n");
      } else {
        p.sendEvent("order", last);
        std::printf("sent again\n");
      }
    } else if (command == "event") {
      std::string type, data;
      in >> type;
      // Takes the rest of the line, inner spaces included: "event ping {"a": 1}" gives type ping
      // and data {"a": 1}.
      std::getline(in >> std::ws, data);
      p.sendEvent(type, data);
    } else if (command == "raw") {
      std::string text;
      std::getline(in >> std::ws, text);
      // One line feed does not finish an event in an event stream; a blank line does. "raw"
      // without text sends just that blank line.
      p.sendRaw(text + "\n");
    } else if (command == "end") {
      p.endStreams();
    } else if (command == "drop") {
      p.dropStreams();
    } else if (command == "fail") {
      // "fail" means one answer of 500, "fail 3" three of 500, and "fail 2 401" two of 401 with
      // the text "Unauthorized".
      std::size_t n = 1;
      int status = 500;
      in >> n >> status;
      p.failNextStreams(n, status, status == 401 ? "Unauthorized" : "fake failure");
    } else if (command == "info") {
      std::printf("stream requests %zu, accepted %zu, open %zu, requests in all %zu\n", p.streamRequests(),
                  p.streamsAccepted(), p.openStreams(), p.requests().size());
    } else {
      std::printf("unknown command %s (try help)\n", command.c_str());
    }
  }
  return 0;
}
