// One reading of a command's words for every velt-play command: "--name value" and "--name=value"
// alike, flags that take no value, "--" before names that start with '-', and the nearest known
// option for a mistyped one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velt_play {

class OptionReader {
 public:
  // known: the command's option names, for the hint after an unknown one.
  OptionReader(const std::vector<std::string>& args, std::vector<std::string> known);

  // Moves to the next word; false when none is left. "--" itself is passed over.
  bool Next();
  // A file or folder name: a word that is no option, "-" alone, or any word after "--".
  bool AtOperand() const { return operand_; }
  const std::string& Word() const { return word_; }
  // The option's name: "--root" of "--root=x".
  const std::string& Name() const { return name_; }
  bool Is(const char* name) const { return !operand_ && name_ == name; }

  // Each returns false with Error() saying why, in the words "NAME needs WHAT", "NAME takes no value".
  bool Flag(bool* target);
  bool Text(const char* what, std::string* target);
  bool Number(const char* what, double low, double high, double* target);
  bool Number(const char* what, double low, double high, float* target);
  // A number strictly above low, with no upper bound.
  bool NumberAbove(const char* what, double low, double* target);
  bool Whole(const char* what, std::int32_t low, std::int32_t high, std::int32_t* target);
  // "unknown option --ouput (did you mean --out?)".
  bool Unknown();

  const std::string& Error() const { return error_; }

 private:
  bool TakeValue(const char* what);

  const std::vector<std::string>& args_;
  std::vector<std::string> known_;
  std::size_t next_ = 0;
  bool onlyOperands_ = false;
  bool operand_ = false;
  bool hasValue_ = false;
  std::string word_;
  std::string name_;
  std::string value_;
  std::string error_;
};

}  // namespace velt_play
