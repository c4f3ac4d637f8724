#include "components/mqtt/variable_table.h"

#include <cassert>

#include "components/mqtt/store_settings.h"
#include "tarvik/runtime_error.h"

namespace tarvik::mqtt {
namespace {

// Whether a flag's value asks for a request; one that cannot be tested does not (the
// control reports that when it reads the flag).
bool IsRequest(const Variant& value) {
  try {
    return AsksForRequest(value);
  } catch (const RuntimeError&) {
    return false;
  }
}

}  // namespace

VariableTable::VariableTable(const MqttSettings& settings)
    : maxPayloadBytes_(settings.maxPayloadBytes), source_(StoreUrl(settings)) {
  for (const MqttUnit& u : settings.units) {
    for (const char* suffix : kUnitVariableSuffixes) {
      std::string name = ProcessVariableName(u.designation, u.number, suffix);
      if (nameIndex_.count(name))
        BadSettings("unit " + u.designation + " " + std::to_string(u.number) + " is listed twice");
      nameIndex_.emplace(name, names_.size());
      topics_.push_back(VariableTopic(settings, u, suffix));
      topicIndex_.emplace(topics_.back(), names_.size());
      names_.push_back(std::move(name));
    }
  }
  locals_.resize(names_.size());
  rounds_.resize(settings.units.size());
  assert(Consistent());
}

bool VariableTable::Consistent() const {
  if (topics_.size() != names_.size() || nameIndex_.size() != names_.size() ||
      topicIndex_.size() != names_.size() || names_.size() != rounds_.size() * kPerUnit)
    return false;
  for (std::size_t v = 0; v < names_.size(); ++v) {
    const auto byName = nameIndex_.find(names_[v]);
    const auto byTopic = topicIndex_.find(topics_[v]);
    if (byName == nameIndex_.end() || byName->second != v) return false;
    if (byTopic == topicIndex_.end() || byTopic->second != v) return false;
  }
  return true;
}

std::size_t VariableTable::Find(const std::string& name) const {
  // The control's steady calls come by kept names (MqttStore::IndexOf), which skip this.
  if (auto it = nameIndex_.find(name); it != nameIndex_.end()) return it->second;
  throw RuntimeError(err::kUnknownVariable,
                     "\"" + name + "\" is no variable of a unit this store serves", source_);
}

std::size_t VariableTable::FindTopic(std::string_view topic) const {
  const auto it = topicIndex_.find(topic);
  return it == topicIndex_.end() ? kNoTopic : it->second;
}

void VariableTable::Keep(std::size_t variable, const Variant& value) {
  locals_[variable] = {value, {}, IsFlag(variable) && IsRequest(value)};
}

void VariableTable::Drain(IncomingQueue& queue) {
  if (queue.Idle()) return;
  queue.Take(scratch_);
  for (IncomingQueue::Message& m : scratch_) {
    Local& l = locals_[m.topic];
    if (m.tooLarge) {
      l.value = Variant();
      l.error = "longer than " + std::to_string(maxPayloadBytes_) + " bytes";
      l.request = false;
      continue;
    }
    try {
      l.value = DecodePayload(m.payload);
      l.error.clear();
      l.request = IsFlag(m.topic) && IsRequest(l.value);
    } catch (const RuntimeError& e) {
      l.value = Variant();
      l.error = e.Description();
      l.request = false;
    }
  }
}

void VariableTable::BeginRound(std::size_t unit, std::size_t flag, IncomingQueue& queue) {
  Round& r = rounds_[unit];
  const std::size_t setTemp = unit * kPerUnit + kSetTemp;
  // Counted after the values were taken: what arrived between the two waits in its slot
  // (Overtaken() looks there), what arrives later counts.
  r = {true, flag, ++roundIds_, queue.Published(flag), queue.Published(setTemp), false};
  for (std::size_t k : {kSend, kRead, kSetTemp}) queue.Hold(unit * kPerUnit + k, true);
}

void VariableTable::EndRound(std::size_t unit, IncomingQueue& queue) {
  Round& r = rounds_[unit];
  if (!r.on) return;
  r.on = false;
  for (std::size_t k : {kSend, kRead, kSetTemp}) queue.Hold(unit * kPerUnit + k, false);
}

bool VariableTable::Overtaken(const Round& r, std::size_t variable,
                              const IncomingQueue& queue) const {
  const std::size_t setTemp = variable - variable % kPerUnit + kSetTemp;
  // Anything waiting on a held topic came after the round's values were taken.
  const bool newSetTemps = queue.Published(setTemp) > r.setTempCount || queue.Waits(setTemp);
  if (variable == setTemp) return newSetTemps;
  // A flag's reset: also when the set temperatures changed meanwhile, since a request
  // is the flag with the values before it, which may arrive after it.
  return r.spoilt || newSetTemps || queue.Published(variable) > r.flagCount ||
         queue.Waits(variable);
}

}  // namespace tarvik::mqtt
