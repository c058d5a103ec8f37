#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "capture/telemetry_block.h"
#include "tools/telemetry_sim.h"
#include "tools/telemetry_sim_block.h"

namespace brantholm {
namespace {

struct Words {
  std::string_view first;
  std::string_view rest;  // after the one space that ends `first`
};

Words splitFirstWord(std::string_view text) {
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return {text, {}};
  return {text.substr(0, space), text.substr(space + 1)};
}

template <typename Number>
std::optional<Number> parseNumber(std::string_view text) {
  int base = 10;
  if (text.starts_with("0x")) {
    text.remove_prefix(2);
    base = 16;
  }
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::vector<std::uint8_t>> parseHex(std::string_view text) {
  if (text.empty() || text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    std::uint8_t byte = 0;
    const auto [end, error] = std::from_chars(text.data() + i, text.data() + i + 2, byte, 16);
    if (error != std::errc{} || end != text.data() + i + 2) return std::nullopt;
    bytes.push_back(byte);
  }
  return bytes;
}

// A block larger than any publisher's is a mistyped size.
constexpr std::size_t kLargestBlock = 16 * 1024 * 1024;

CommandResult ok() { return {"ok"}; }
CommandResult error(std::string_view text) { return {"error: " + std::string(text)}; }

void holdState(const Simulator& simulator) { std::this_thread::sleep_for(simulator.hold); }

void signalEvent(Simulator& simulator, EventType type) {
  PublishedBlock& block = simulator.block;
  const std::size_t flag = block::flagOf(type);
  if (isFlippingRevision(readRevision(block))) {
    writeFlag(block, flag, !readFlag(block, flag));
    holdState(simulator);
    return;
  }
  writeFlag(block, flag, true);
  holdState(simulator);
  writeFlag(block, flag, false);
  holdState(simulator);
}

std::optional<float> parseReal(std::string_view text) {
  float value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<bool> parseSwitch(std::string_view text) {
  if (text != "0" && text != "1") return std::nullopt;
  return text == "1";
}

// Exactly `Count` words, one space apart.
template <std::size_t Count>
std::optional<std::array<std::string_view, Count>> splitWords(std::string_view text) {
  std::array<std::string_view, Count> words;
  for (std::string_view& word : words) {
    const auto [first, rest] = splitFirstWord(text);
    if (first.empty()) return std::nullopt;
    word = first;
    text = rest;
  }
  if (!text.empty()) return std::nullopt;
  return words;
}

// Said in a player's terms: the limit is the game's, and counts bytes, not letters.
std::string offenceTooLong(std::string_view offence) {
  return "the offence takes " + std::to_string(offence.size()) + " bytes in UTF-8, but the game's field holds " +
         std::to_string(block::kFineOffenceWidth) + " (accented letters take two bytes each)";
}

// A newer publisher's block may be larger; every command writes within the service's view.
CommandResult createCommand(Simulator& simulator, std::string_view arguments) {
  if (simulator.block) return error("the block exists already");
  const std::optional<std::size_t> size = arguments.empty() ? block::kSize : parseNumber<std::size_t>(arguments);
  if (!size || *size < block::kSize || *size > kLargestBlock) {
    return error("usage: create [BYTES], from " + std::to_string(block::kSize) + " to " +
                 std::to_string(kLargestBlock));
  }
  CreatedBlock created = createPublishedBlock(*size);
  if (!created.block) return error(created.error);
  simulator.block = created.block;
  holdState(simulator);
  return ok();
}

CommandResult activeCommand(Simulator& simulator, std::string_view arguments) {
  if (arguments != "0" && arguments != "1") return error("usage: active 0|1");
  writeFlag(simulator.block, block::kTelemetryActive, arguments == "1");
  holdState(simulator);
  return ok();
}

CommandResult pauseCommand(Simulator& simulator, std::string_view arguments) {
  if (arguments != "0" && arguments != "1") return error("usage: pause 0|1");
  writeFlag(simulator.block, block::kPaused, arguments == "1");
  holdState(simulator);
  return ok();
}

CommandResult revisionCommand(Simulator& simulator, std::string_view arguments) {
  const std::optional<std::uint32_t> number = parseNumber<std::uint32_t>(arguments);
  if (!number) return error("usage: revision N");
  writeRevision(simulator.block, *number);
  return ok();
}

CommandResult signalCommand(Simulator& simulator, std::string_view) {
  signalEvent(simulator, EventType::fine);
  return ok();
}

CommandResult gameCommand(Simulator& simulator, std::string_view arguments) {
  const std::optional<std::uint32_t> game = arguments == "ets2"  ? 1
                                            : arguments == "ats" ? 2
                                                                 : parseNumber<std::uint32_t>(arguments);
  if (!game) return error("usage: game ets2|ats|N");
  writeGame(simulator.block, *game);
  return ok();
}

// How a kind's command is typed: its amount comes first, named as in its JSON.
std::string syntaxOf(const EventKind& kind) {
  std::string syntax(kind.simulatorCommand);
  syntax += ' ';
  for (const char c : kind.amountName) syntax += static_cast<char>(c - 'a' + 'A');
  switch (kind.fields) {
    case EventFields::amountAlone: break;
    case EventFields::offence: syntax += " [OFFENCE]"; break;
    case EventFields::ferryRoute:
    case EventFields::trainRoute: syntax += " FROM TO FROMID TOID"; break;
    case EventFields::delivery: syntax += " XP DAMAGE KM MINUTES AUTOPARK AUTOLOAD"; break;
  }
  return syntax;
}

std::string effectOf(const EventKind& kind) {
  std::string effect = "signal a " + std::string(kind.name);
  switch (kind.fields) {
    case EventFields::amountAlone:
    case EventFields::offence: break;
    case EventFields::ferryRoute:
    case EventFields::trainRoute: effect += " (one word each)"; break;
    case EventFields::delivery: effect += " (DAMAGE 0.0-1.0; AUTOPARK, AUTOLOAD 0|1)"; break;
  }
  return effect;
}

CommandResult usageError(const EventKind& kind) { return error("usage: " + syntaxOf(kind)); }

CommandResult signalWithAmount(Simulator& simulator, const EventKind& kind, std::int64_t amount) {
  writeAmount(simulator.block, kind.type, amount);
  signalEvent(simulator, kind.type);
  return ok();
}

CommandResult signalAmount(Simulator& simulator, const EventKind& kind, std::string_view arguments) {
  const std::optional<std::int64_t> amount = parseNumber<std::int64_t>(arguments);
  if (!amount) return usageError(kind);
  return signalWithAmount(simulator, kind, *amount);
}

CommandResult signalOffence(Simulator& simulator, const EventKind& kind, std::string_view arguments) {
  const auto [amountText, offence] = splitFirstWord(arguments);
  const std::optional<std::int64_t> amount = parseNumber<std::int64_t>(amountText);
  if (!amount) return usageError(kind);
  if (offence.size() > block::kFineOffenceWidth) return error(offenceTooLong(offence));
  writeOffence(simulator.block, offence);
  return signalWithAmount(simulator, kind, *amount);
}

CommandResult signalRoute(Simulator& simulator, const EventKind& kind, std::size_t routeOffset,
                          std::string_view arguments) {
  const auto words = splitWords<5>(arguments);
  const std::optional<std::int64_t> amount = words ? parseNumber<std::int64_t>((*words)[0]) : std::nullopt;
  if (!amount) return usageError(kind);
  for (std::size_t i = 1; i < words->size(); ++i) {
    if ((*words)[i].size() > block::kRouteTextWidth) return error("a name or id takes at most 64 bytes in UTF-8");
  }
  const TransportRoute route{std::string((*words)[1]), std::string((*words)[2]), std::string((*words)[3]),
                             std::string((*words)[4])};
  writeRoute(simulator.block, routeOffset, route);
  return signalWithAmount(simulator, kind, *amount);
}

std::optional<DeliveryDetails> parseDelivery(const std::array<std::string_view, 7>& words) {
  const auto xp = parseNumber<std::int32_t>(words[1]);
  const auto damage = parseReal(words[2]);
  const auto distance = parseReal(words[3]);
  const auto minutes = parseNumber<std::uint32_t>(words[4]);
  const auto autoParked = parseSwitch(words[5]);
  const auto autoLoaded = parseSwitch(words[6]);
  if (!xp || !damage || !distance || !minutes || !autoParked || !autoLoaded) return std::nullopt;
  return DeliveryDetails{*xp, *damage, *distance, *minutes, *autoParked, *autoLoaded};
}

CommandResult signalDelivery(Simulator& simulator, const EventKind& kind, std::string_view arguments) {
  const auto words = splitWords<7>(arguments);
  const std::optional<std::int64_t> revenue = words ? parseNumber<std::int64_t>((*words)[0]) : std::nullopt;
  const std::optional<DeliveryDetails> delivery = words ? parseDelivery(*words) : std::nullopt;
  if (!revenue || !delivery) return usageError(kind);
  writeDelivery(simulator.block, *delivery);
  return signalWithAmount(simulator, kind, *revenue);
}

// Each kind of event has its command, named in its row and taking the fields it carries.
CommandResult eventCommand(Simulator& simulator, const EventKind& kind, std::string_view arguments) {
  switch (kind.fields) {
    case EventFields::amountAlone: return signalAmount(simulator, kind, arguments);
    case EventFields::offence: return signalOffence(simulator, kind, arguments);
    case EventFields::ferryRoute: return signalRoute(simulator, kind, block::kFerryRoute, arguments);
    case EventFields::trainRoute: return signalRoute(simulator, kind, block::kTrainRoute, arguments);
    case EventFields::delivery: return signalDelivery(simulator, kind, arguments);
  }
  return usageError(kind);
}

CommandResult rawCommand(Simulator& simulator, std::string_view arguments) {
  const auto [offsetText, hexText] = splitFirstWord(arguments);
  const std::optional<std::size_t> offset = parseNumber<std::size_t>(offsetText);
  const std::optional<std::vector<std::uint8_t>> bytes = parseHex(hexText);
  if (!offset || !bytes) return error("usage: raw OFFSET HEXBYTES");
  if (*offset > simulator.block.size || bytes->size() > simulator.block.size - *offset) {
    return error("the bytes do not fit in the block");
  }
  writeBytes(simulator.block, *offset, *bytes);
  return ok();
}

CommandResult holdCommand(Simulator& simulator, std::string_view arguments) {
  const std::optional<unsigned> milliseconds = parseNumber<unsigned>(arguments);
  if (!milliseconds) return error("usage: hold MS");
  simulator.hold = std::chrono::milliseconds(*milliseconds);
  return ok();
}

CommandResult sleepCommand(Simulator&, std::string_view arguments) {
  const std::optional<unsigned> milliseconds = parseNumber<unsigned>(arguments);
  if (!milliseconds) return error("usage: sleep MS");
  std::this_thread::sleep_for(std::chrono::milliseconds(*milliseconds));
  return ok();
}

CommandResult removeCommand(Simulator& simulator, std::string_view) {
  withdraw(simulator);
  return ok();
}

CommandResult exitCommand(Simulator& simulator, std::string_view) {
  withdraw(simulator);
  return {"ok", true};
}

CommandResult helpCommand(Simulator&, std::string_view);

struct Command {
  std::string_view name;
  CommandResult (*run)(Simulator&, std::string_view arguments);
  bool needsBlock;
  std::string_view syntax;  // what `help` shows, beside the effect
  std::string_view effect;
};

// Those that set the block up; `help` lists them before the events' commands.
constexpr Command kSetupCommands[] = {
    {"create", createCommand, false, "create [BYTES]", "publish a block of zeros (32768 bytes unless asked)"},
    {"active", activeCommand, true, "active 0|1", "mark the telemetry as live or not"},
    {"pause", pauseCommand, true, "pause 0|1", "mark the game as paused or not"},
    {"revision", revisionCommand, true, "revision N", "the publisher's revision (11 and up flip the events' flags)"},
    {"game", gameCommand, true, "game ets2|ats|N", "the game that publishes (1 ets2, 2 ats, else unknown)"},
};

constexpr Command kOtherCommands[] = {
    {"signal", signalCommand, true, "signal", "signal a fine with what the block holds"},
    {"raw", rawCommand, true, "raw OFFSET HEXBYTES", "write bytes into the block as they are"},
    {"hold", holdCommand, false, "hold MS", "how long each state is held (default 400)"},
    {"sleep", sleepCommand, false, "sleep MS", "wait"},
    {"remove", removeCommand, true, "remove", "withdraw the block, as a closing game does"},
    {"exit", exitCommand, false, "exit", "withdraw the block and end"},
    {"help", helpCommand, false, "help", "list the commands"},
};

consteval bool eventCommandsStandApart() {
  for (const EventKind& kind : kEventKinds) {
    for (const Command& command : kSetupCommands) {
      if (command.name == kind.simulatorCommand) return false;
    }
    for (const Command& command : kOtherCommands) {
      if (command.name == kind.simulatorCommand) return false;
    }
  }
  return true;
}
static_assert(eventCommandsStandApart(), "an event's simulator command takes the name of another command");

// The effects line up in one column; a longer syntax has its effect on the next line.
constexpr std::size_t kEffectColumn = 34;

void appendHelpLine(std::string& text, std::string_view syntax, std::string_view effect) {
  text += syntax;
  text += syntax.size() < kEffectColumn ? std::string(kEffectColumn - syntax.size(), ' ')
                                        : "\n" + std::string(kEffectColumn, ' ');
  text += effect;
  text += '\n';
}

CommandResult helpCommand(Simulator&, std::string_view) {
  std::string text;
  for (const Command& command : kSetupCommands) appendHelpLine(text, command.syntax, command.effect);
  for (const EventKind& kind : kEventKinds) appendHelpLine(text, syntaxOf(kind), effectOf(kind));
  for (const Command& command : kOtherCommands) appendHelpLine(text, command.syntax, command.effect);
  text += "ok";
  return {text};
}

const Command* commandNamed(std::string_view name) {
  for (const auto& commands : {std::span<const Command>(kSetupCommands), std::span<const Command>(kOtherCommands)}) {
    const auto command = std::ranges::find(commands, name, &Command::name);
    if (command != commands.end()) return &*command;
  }
  return nullptr;
}

CommandResult noBlock() { return error("no block; send create first"); }

}  // namespace

CommandResult runCommand(Simulator& simulator, std::string_view line) {
  const auto [name, arguments] = splitFirstWord(line);
  const auto kind = std::ranges::find(kEventKinds, name, &EventKind::simulatorCommand);
  if (kind != kEventKinds.end()) return simulator.block ? eventCommand(simulator, *kind, arguments) : noBlock();
  const Command* command = commandNamed(name);
  if (!command) return error("unknown command: " + std::string(name) + " (help lists the commands)");
  if (command->needsBlock && !simulator.block) return noBlock();
  return command->run(simulator, arguments);
}

void withdraw(Simulator& simulator) {
  if (simulator.block) removePublishedBlock(simulator.block);
}

}  // namespace brantholm
