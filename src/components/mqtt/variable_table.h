// The variables a store serves: the four of each of its units, their topics, the local
// copy of their values, and what a request round holds of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "components/mqtt/incoming_queue.h"
#include "tarvik/mqtt/mqtt_store.h"
#include "tarvik/process_variables.h"

namespace tarvik::mqtt {

inline constexpr std::size_t kNoTopic = static_cast<std::size_t>(-1);

// The places of a unit's variables among its topics (kUnitVariableSuffixes' order): the
// variable `v` is unit v / kPerUnit's, of kind v % kPerUnit.
inline constexpr std::size_t kState = 0, kSend = 1, kRead = 2, kSetTemp = 3;
inline constexpr std::size_t kPerUnit = std::size(kUnitVariableSuffixes);

inline bool IsFlag(std::size_t variable) {
  const std::size_t kind = variable % kPerUnit;
  return kind == kSend || kind == kRead;
}

// A request being served, on the caller's thread: from the read of a unit's flag that
// says -1 to the unit's next read of a flag. Meanwhile the unit's flags and set
// temperatures are held, so that the request is served with the values that came with
// it, and what other clients publish on them is counted, so that the store never
// acknowledges a request, nor writes a read result, over something newer.
struct Round {
  bool on = false;
  std::size_t flag = 0;  // the topic of the flag that was set
  uint64_t id = 0;
  uint64_t flagCount = 0;     // others' publications on the flag when it began
  uint64_t setTempCount = 0;  // and on the set temperatures
  bool spoilt = false;        // a write of it was left out: its flag stays set
};

// The names, topics and indexes are fixed when the table is made and read by both
// threads; the values and rounds are the caller's thread's alone.
class VariableTable {
 public:
  // The variables of `settings.units`; err::kBadSettings for a unit listed twice.
  explicit VariableTable(const MqttSettings& settings);

  std::size_t size() const noexcept { return names_.size(); }
  const std::string& Name(std::size_t variable) const { return names_[variable]; }
  const std::string& Topic(std::size_t variable) const { return topics_[variable]; }
  const std::vector<std::string>& Topics() const noexcept { return topics_; }
  // The variable called `name`: the store knows only its units' four and refuses every
  // other name with err::kUnknownVariable.
  std::size_t Find(const std::string& name) const;
  // The variable whose topic is `topic`, or kNoTopic; makes no string.
  std::size_t FindTopic(std::string_view topic) const;

  // Caller's thread. A variable's value in the local copy, or why its payload is none.
  struct Local {
    Variant value;
    std::string error;  // why the payload is no value; empty when it is one
    bool request = false;  // a flag's value that asks for a request; found when it changes
  };
  const Local& At(std::size_t variable) const { return locals_[variable]; }
  // What the store itself wrote.
  void Keep(std::size_t variable, const Variant& value);
  // Moves what waits in `queue` into the copy.
  void Drain(IncomingQueue& queue);

  // Caller's thread: the request rounds, one per unit.
  Round& RoundOf(std::size_t unit) { return rounds_[unit]; }
  void BeginRound(std::size_t unit, std::size_t flag, IncomingQueue& queue);
  void EndRound(std::size_t unit, IncomingQueue& queue);
  // Whether another client published what the round's write to `variable` would
  // overwrite.
  bool Overtaken(const Round& r, std::size_t variable, const IncomingQueue& queue) const;

 private:
  // By name and by topic; hashed as the in-memory store hashes names, and looked up by a
  // view, so that an incoming message's topic needs no string of its own.
  using Index = std::unordered_map<std::string, std::size_t, MemoryProcessVariables::NameHash,
                                   std::equal_to<>>;

  // Whether the indexes and the names agree (for the checks of a debug build).
  bool Consistent() const;

  const std::size_t maxPayloadBytes_;
  const std::string source_;  // the broker's address, the source of its errors
  std::vector<std::string> names_, topics_;
  Index nameIndex_, topicIndex_;
  std::vector<Local> locals_;
  std::vector<Round> rounds_;
  uint64_t roundIds_ = 0;
  std::vector<IncomingQueue::Message> scratch_;
};

}  // namespace tarvik::mqtt
