#include <charconv>
#include <cstdint>
#include <optional>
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

CommandResult ok() { return {"ok"}; }
CommandResult error(std::string_view text) { return {"error: " + std::string(text)}; }

void holdState(const Simulator& simulator) { std::this_thread::sleep_for(simulator.hold); }

void signalFine(Simulator& simulator) {
  PublishedBlock& block = simulator.block;
  if (isFlippingRevision(readRevision(block))) {
    writeFlag(block, block::kFineFlag, !readFlag(block, block::kFineFlag));
    holdState(simulator);
    return;
  }
  writeFlag(block, block::kFineFlag, true);
  holdState(simulator);
  writeFlag(block, block::kFineFlag, false);
  holdState(simulator);
}

// Said in a player's terms: the limit is the game's, and counts bytes, not letters.
std::string offenceTooLong(std::string_view offence) {
  return "the offence takes " + std::to_string(offence.size()) + " bytes in UTF-8, but the game's field holds " +
         std::to_string(block::kFineOffenceWidth) + " (accented letters take two bytes each)";
}

CommandResult createCommand(Simulator& simulator, std::string_view) {
  if (simulator.block) return error("the block exists already");
  CreatedBlock created = createPublishedBlock(block::kSize);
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

CommandResult revisionCommand(Simulator& simulator, std::string_view arguments) {
  const std::optional<std::uint32_t> number = parseNumber<std::uint32_t>(arguments);
  if (!number) return error("usage: revision N");
  writeRevision(simulator.block, *number);
  return ok();
}

CommandResult fineCommand(Simulator& simulator, std::string_view arguments) {
  const auto [amountText, offence] = splitFirstWord(arguments);
  const std::optional<std::int64_t> amount = parseNumber<std::int64_t>(amountText);
  if (!amount) return error("usage: fine AMOUNT [OFFENCE]");
  if (offence.size() > block::kFineOffenceWidth) return error(offenceTooLong(offence));
  writeFineDetails(simulator.block, offence, *amount);
  signalFine(simulator);
  return ok();
}

CommandResult signalCommand(Simulator& simulator, std::string_view) {
  signalFine(simulator);
  return ok();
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
  std::string_view usage;  // the line that `help` shows
};

constexpr Command kCommands[] = {
    {"create", createCommand, false, "create                 publish a block of zeros"},
    {"active", activeCommand, true, "active 0|1             mark the telemetry as live or not"},
    {"revision", revisionCommand, true, "revision N             the publisher's revision (11 and up flip the fine flag)"},
    {"fine", fineCommand, true, "fine AMOUNT [OFFENCE]  signal one fine"},
    {"signal", signalCommand, true, "signal                 signal a fine with what the block holds"},
    {"raw", rawCommand, true, "raw OFFSET HEXBYTES    write bytes into the block as they are"},
    {"hold", holdCommand, false, "hold MS                how long each state is held (default 400)"},
    {"sleep", sleepCommand, false, "sleep MS               wait"},
    {"remove", removeCommand, true, "remove                 withdraw the block, as a closing game does"},
    {"exit", exitCommand, false, "exit                   withdraw the block and end"},
    {"help", helpCommand, false, "help                   list the commands"},
};

CommandResult helpCommand(Simulator&, std::string_view) {
  std::string text;
  for (const Command& command : kCommands) {
    text += command.usage;
    text += '\n';
  }
  text += "ok";
  return {text};
}

}  // namespace

CommandResult runCommand(Simulator& simulator, std::string_view line) {
  const auto [name, arguments] = splitFirstWord(line);
  for (const Command& command : kCommands) {
    if (command.name != name) continue;
    if (command.needsBlock && !simulator.block) return error("no block; send create first");
    return command.run(simulator, arguments);
  }
  return error("unknown command: " + std::string(name) + " (help lists the commands)");
}

void withdraw(Simulator& simulator) {
  if (simulator.block) removePublishedBlock(simulator.block);
}

}  // namespace brantholm
