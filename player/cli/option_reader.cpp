/*
 * Steps through a command's words, one Next for each option or operand. Next sorts the word and
 * splits off a value after '='; the caller then matches the name and calls one typed reader, which
 * takes the value from that split or from the following word. Targets are written only on success;
 * on failure the reader sets the error text and returns false, so the caller must stop there and
 * read it.
 */
#include "player/cli/option_reader.h"

#include <sstream>
#include <utility>

#include "player/cli/options.h"

namespace velt_play {

// args is kept by reference, so it must outlive the reader.
OptionReader::OptionReader(const std::vector<std::string>& args, std::vector<std::string> known)
    : args_(args), known_(std::move(known)) {}

bool OptionReader::Next() {
  while (next_ < args_.size()) {
    word_ = args_[next_++];
    if (!onlyOperands_ && word_ == "--") {
      onlyOperands_ = true;
      continue;
    }
    operand_ = onlyOperands_ || word_.size() < 2 || word_[0] != '-';
    hasValue_ = false;
    name_ = word_;
    value_.clear();
    const std::size_t equals = word_.find('=');
    // Only names with two dashes split, and at the first '=': --root=a=b gives the value a=b.
    if (!operand_ && word_.compare(0, 2, "--") == 0 && equals != std::string::npos) {
      name_ = word_.substr(0, equals);
      value_ = word_.substr(equals + 1);
      hasValue_ = true;
    }
    return true;
  }
  return false;
}

bool OptionReader::TakeValue(const char* what) {
  if (hasValue_) return true;
  if (next_ >= args_.size()) {
    error_ = name_ + " needs " + what;
    return false;
  }
  // The next word is taken whatever it looks like, so --pan -0.5 works without '='.
  value_ = args_[next_++];
  return true;
}

bool OptionReader::Flag(bool* target) {
  if (hasValue_) {
    error_ = name_ + " takes no value";
    return false;
  }
  *target = true;
  return true;
}

bool OptionReader::Text(const char* what, std::string* target) {
  if (!TakeValue(what)) return false;
  // --out= has a value, but an empty one, and is refused as if none were given.
  if (value_.empty()) {
    error_ = name_ + " needs " + what;
    return false;
  }
  *target = value_;
  return true;
}

bool OptionReader::Number(const char* what, double low, double high, double* target) {
  if (!TakeValue(what)) return false;
  double parsed = 0.0;
  // ParseDouble lets through only finite values, so the range test needs no NaN case.
  if (!ParseDouble(value_, &parsed) || parsed < low || parsed > high) {
    std::ostringstream message;
    message << name_ << " needs " << what << " from " << low << " to " << high << ", not '" << value_ << "'";
    error_ = message.str();
    return false;
  }
  *target = parsed;
  return true;
}

bool OptionReader::Number(const char* what, double low, double high, float* target) {
  double parsed = 0.0;
  if (!Number(what, low, high, &parsed)) return false;
  *target = static_cast<float>(parsed);
  return true;
}

bool OptionReader::NumberAbove(const char* what, double low, double* target) {
  if (!TakeValue(what)) return false;
  double parsed = 0.0;
  if (!ParseDouble(value_, &parsed) || !(parsed > low)) {
    std::ostringstream message;
    message << name_ << " needs " << what << " above " << low << ", not '" << value_ << "'";
    error_ = message.str();
    return false;
  }
  *target = parsed;
  return true;
}

bool OptionReader::Whole(const char* what, std::int32_t low, std::int32_t high, std::int32_t* target) {
  if (!TakeValue(what)) return false;
  std::int32_t parsed = 0;
  if (!ParseInt32(value_, &parsed) || parsed < low || parsed > high) {
    error_ = name_ + " needs " + what + " from " + std::to_string(low) + " to " + std::to_string(high) + ", not '" +
             value_ + "'";
    return false;
  }
  *target = parsed;
  return true;
}

bool OptionReader::Unknown() {
  error_ = UnknownOption(name_, known_);
  return false;
}

}  // namespace velt_play
