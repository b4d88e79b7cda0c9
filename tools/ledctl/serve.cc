// ledctl serve: the listener that cards in server mode connect to. It prints a line as each card
// joins and leaves, and runs the commands it reads from standard input, one a line, on the
// connected cards, answering each as the direct-mode subcommand of the same name does.
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include "solvane.h"

#include "commands.h"
#include "relay.h"

namespace ledctl {

namespace {

using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t stop_requested = 0;
void RequestStop(int) { stop_requested = 1; }

const char kLineCommands[] =
    "Commands on standard input, one a line, each naming a connected card by its identifier\n"
    "(32 hexadecimal digits) where the direct-mode subcommand takes an address:\n"
    "  info ID | volume ID [N] | brightness ID [N | --half-hours v0,...,v47]\n"
    "  power ID on|off | time-sync ID | screen-size ID W H | stop ID\n"
    "  dynamic ID --area N,X,Y,W,H --text T ... | --image FILE ... | dynamic-remove ID N|all\n"
    "  list | help | quit\n"
    "Deliveries go through an FTP relay the card downloads from (--relay HOST:PORT and\n"
    "--relay-user USER on the line, or once on the ledctl serve command line):\n"
    "  send ID [--image F] [--rtf F] [--video F] [--clock X,Y,W,H] [--storage S] [--area X,Y,W,H]\n"
    "       [--program WxH] [--dir D]   (Ctrl-C cancels it)\n"
    "  schedule ID ON OFF ... | update ID PACKAGE DIGEST\n"
    "The relay password comes from SOLVANE_RELAY_PASSWORD, or is asked for on the terminal.\n"
    "Standard input may end: the listener serves on until quit, SIGINT or SIGTERM.";

std::string LocalTime(int64_t seconds_since_1970) {
  const std::time_t t = static_cast<std::time_t>(seconds_since_1970);
  std::tm tm{};
  char text[32] = {};
  if (localtime_r(&t, &tm) == nullptr) return std::to_string(seconds_since_1970);
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

std::string Peer(const ServerCardDetails& d) {
  return std::string(d.peer_ip, strnlen(d.peer_ip, sizeof d.peer_ip)) + ":" +
         std::to_string(d.peer_port);
}

// Every connection the listener holds, oldest first; the list may grow between two calls.
std::vector<ServerCardDetails> Connections() {
  std::vector<ServerCardDetails> cards(64);
  for (;;) {
    const int32_t n = Server_GetCardDetails(cards.data(), static_cast<int32_t>(cards.size()));
    if (n <= 0) return {};
    if (static_cast<size_t>(n) <= cards.size()) {
      cards.resize(static_cast<size_t>(n));
      return cards;
    }
    cards.resize(static_cast<size_t>(n) + static_cast<size_t>(n) / 4);
  }
}

// One connection of one card: a card that reconnects is a new connection, which joins while the
// old one may still be waiting to be retired.
std::string ConnectionKey(const ServerCardDetails& d) {
  return CardIdText(d.card_id) + " " + Peer(d) + " " + std::to_string(d.connected_since);
}

std::string EventLine(bool json, const char* event, const ServerCardDetails& d,
                      int64_t last_heard_ms) {
  const std::string name = CardNameText(d.card_name);
  if (json) {
    nlohmann::ordered_json j;
    j["event"] = event;
    j["id"] = CardIdText(d.card_id);
    j["name"] = name;
    j["peer"] = Peer(d);
    j["connected_since"] = d.connected_since;
    j["last_heard_ms"] = last_heard_ms;
    return JsonLine(j);
  }
  std::string line = event;
  line.resize(7, ' ');
  return line + CardIdText(d.card_id) + "  " + (name.empty() ? "-" : name) + "  " + Peer(d) +
         "  since " + LocalTime(d.connected_since) + "  heard " + std::to_string(last_heard_ms) +
         " ms ago\n";
}

// A line ledctl serve could not run. It is a usage error in a stream that goes on, so its JSON
// event carries the failure's fields as a command's failure does.
void PrintError(bool json, const std::string& message) {
  if (!json) return Print("", "ledctl: " + message + "\n");
  nlohmann::ordered_json j = FailureJson(RESULT_INVALID_ARGUMENT, message);
  j["event"] = "error";
  j["error"] = message;
  Print(JsonLine(j), "ledctl: " + message + "\n");
}

// Watches the card list on a thread of its own and prints a join line for every card that has
// registered since the last look and a leave line for every one that has gone. Stop (or the
// destructor) joins the thread.
class CardWatch {
 public:
  explicit CardWatch(bool json) : json_(json), thread_([this] { Run(); }) {}
  ~CardWatch() { Stop(); }
  CardWatch(const CardWatch&) = delete;
  CardWatch& operator=(const CardWatch&) = delete;

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  static constexpr std::chrono::milliseconds kInterval{200};

  struct Seen {
    ServerCardDetails details;
    Clock::time_point when;
  };

  void Run() {
    std::map<std::string, Seen> known;
    for (;;) {
      const Clock::time_point now = Clock::now();
      const std::vector<ServerCardDetails> cards = Connections();
      std::map<std::string, Seen> current;
      for (const ServerCardDetails& d : cards) {
        if (d.registered) current.emplace(ConnectionKey(d), Seen{d, now});
      }
      std::string text;
      for (const auto& [key, seen] : known) {
        if (current.count(key) != 0) continue;
        // How long the card had been silent when it was found gone.
        const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - seen.when);
        text += EventLine(json_, "leave", seen.details,
                          int64_t{seen.details.last_heard_ms_ago} + since.count());
      }
      for (const ServerCardDetails& d : cards) {
        if (d.registered && known.count(ConnectionKey(d)) == 0) {
          text += EventLine(json_, "join", d, d.last_heard_ms_ago);
        }
      }
      Print(text);
      known = std::move(current);
      std::unique_lock<std::mutex> lock(mu_);
      if (cv_.wait_for(lock, kInterval, [this] { return stop_; })) return;
    }
  }

  // Set at construction.
  const bool json_;
  // Guarded by mu_.
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;

  std::thread thread_;  // last: it starts once the members above exist
};

// Lines of standard input, each wait bounded so that the caller sees a signal in time. Read with
// poll and read: a thread blocked in a stream's read could be neither woken nor joined.
class InputLines {
 public:
  enum class Got { kLine, kNothing, kEnd };

  Got Next(std::string* line, int timeout_ms) {
    for (;;) {
      if (const size_t nl = buffer_.find('\n'); nl != std::string::npos) {
        *line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        if (!line->empty() && line->back() == '\r') line->pop_back();
        return Got::kLine;
      }
      if (ended_ || buffer_.size() > kLongestLine) {
        if (buffer_.empty()) return Got::kEnd;
        line->swap(buffer_);  // a last line without its newline, or one past any sense
        buffer_.clear();
        return Got::kLine;
      }
      pollfd in{0, POLLIN, 0};
      if (poll(&in, 1, timeout_ms) <= 0) return Got::kNothing;  // time-out or a signal
      char chunk[4096];
      const ssize_t got = read(0, chunk, sizeof chunk);
      if (got > 0) {
        buffer_.append(chunk, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        ended_ = true;  // end of input, or no input at all (a closed descriptor)
      } else {
        return Got::kNothing;
      }
    }
  }

 private:
  static constexpr size_t kLongestLine = 1 << 20;
  std::string buffer_;
  bool ended_ = false;
};

int List(bool json, Output& out) {
  out.StartRows("cards");
  int64_t listed = 0, waiting = 0;
  for (const ServerCardDetails& d : Connections()) {
    if (!d.registered) {
      ++waiting;
      continue;
    }
    ++listed;
    out.AddRow({{"id", CardIdText(d.card_id)},
                {"name", CardNameText(d.card_name)},
                {"peer", Peer(d)},
                {"connected_since",
                 json ? Value(int64_t{d.connected_since}) : Value(LocalTime(d.connected_since))},
                {"last_heard_ms", int64_t{d.last_heard_ms_ago}}});
  }
  out.Add("connected", listed);
  out.Add("awaiting_heartbeat", waiting);
  return out.Finish(RESULT_OK, "list");
}

// Help is text for people; with --json it is an answer like any other, so that standard output
// stays JSON alone.
void PrintHelp(bool json, const std::string& text) {
  if (!json) return Print(text);
  Output out(json);
  out.Add("help", text);
  out.Finish(RESULT_OK, "help");
}

// What every line shares: --json, and the relay defaults from the serve command line.
struct ServeOptions {
  int port = 0;
  bool json = false;
  std::string relay;
  std::string relay_user;
};

// Runs one line of standard input. False once it asked to quit.
bool RunLine(const std::string& line, const ServeOptions& options) {
  const bool json = options.json;
  const size_t start = line.find_first_not_of(" \t");
  if (start == std::string::npos) return true;
  const std::string word = line.substr(start, line.find_first_of(" \t", start) - start);
  CLI::App app{"", ""};
  app.require_subcommand(1);
  Cli cli;
  cli.json = json;
  cli.relay = options.relay;
  cli.relay_user = options.relay_user;
  AddCardCommands(app, cli, CardMode::kServer);
  AddDynamicCommands(app, cli, CardMode::kServer);
  AddDeliveryCommands(app, cli, CardMode::kServer);
  bool quit = false;
  app.add_subcommand("list", "the cards connected now")->callback([&cli, json] {
    cli.action = [json](Output& out) { return List(json, out); };
  });
  app.add_subcommand("help", "these commands")->callback([json] {
    PrintHelp(json, std::string(kLineCommands) + "\n");
  });
  app.add_subcommand("quit", "close the listener and end")->callback([&quit] { quit = true; });
  if (app.get_subcommands([&word](CLI::App* sub) { return sub->get_name() == word; }).empty()) {
    PrintError(json, line + ": no command " + word + " (help lists them)");
    return true;
  }
  try {
    app.parse(line, false);
  } catch (const CLI::CallForHelp&) {
    PrintHelp(json, app.help());  // the help of the command the line named
    return true;
  } catch (const CLI::ParseError& e) {
    PrintError(json, line + ": " + e.what());
    return true;
  }
  if (quit) return false;
  if (cli.action) {
    Output out(json);
    cli.action(out);
  }
  return true;
}

int Serve(const ServeOptions& options) {
  const int port = options.port;
  const bool json = options.json;
  if (const int32_t r = Server_Start(port); r != RESULT_OK) {
    // The listener's failure is one of the SDK's own codes, or an errno value.
    const std::string name = ResultName(r);
    const std::string why = name != "RESULT_CARD_REASON" && name != "RESULT_UNKNOWN"
                                ? ResultText(r)
                                : "error " + std::to_string(r) + " (" + std::strerror(r) + ")";
    PrintError(json, "serve failed: cannot listen on port " + std::to_string(port) + ": " + why);
    return 1;
  }
  stop_requested = 0;
  const auto previous_int = std::signal(SIGINT, RequestStop);
  const auto previous_term = std::signal(SIGTERM, RequestStop);
  Print(json ? JsonLine({{"event", "listening"}, {"port", port}})
             : "listening on port " + std::to_string(port) + "\n");
  {
    CardWatch watch(json);
    InputLines input;
    bool input_open = true;
    while (stop_requested == 0) {
      if (!input_open) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      std::string line;
      const InputLines::Got got = input.Next(&line, 100);
      if (got == InputLines::Got::kEnd) input_open = false;
      if (got == InputLines::Got::kLine && !RunLine(line, options)) break;
    }
    watch.Stop();
  }
  Server_Close();
  std::signal(SIGINT, previous_int);
  std::signal(SIGTERM, previous_term);
  return 0;
}

}  // namespace

void AddServeCommand(CLI::App& app, Cli& cli) {
  auto* sub = app.add_subcommand(
      "serve",
      "run the listener cards in server mode connect to: print each card as it joins and "
      "leaves, and run commands read from standard input on the connected cards");
  auto options = std::make_shared<ServeOptions>();
  sub->add_option("--port", options->port, "the TCP port to listen on")
      ->required()
      ->check(CLI::Range(1, 65535));
  sub->add_option("--relay", options->relay,
                  "the FTP relay, HOST:PORT, of every delivery command that names none")
      ->check(kRelayAddress);
  sub->add_option("--relay-user", options->relay_user,
                  "the relay's user for every delivery command that names none")
      ->check(kRelayUser);
  sub->footer(kLineCommands);
  sub->callback([&cli, options] {
    cli.action = [&cli, options](Output&) {
      options->json = cli.json;
      return Serve(*options);
    };
  });
}

}  // namespace ledctl
