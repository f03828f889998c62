/*
 * Turns the text of a cue file into a CueScript of sounds and timed events, or stops at the first
 * mistake and tells its line and column. ParseCueFile checks and reads the file and hands the text
 * to ParseCueText, which feeds it line by line to a ScriptParser; Tokenize splits the line and a
 * LineParser reads it word by word. The ScriptParser remembers sounds, play names and the last
 * time, so lines have to come in file order. CueFileWords walks the same syntax leniently and
 * lists the words that name files, without looking at the disk.
 */
#include "player/cli/cue_file.h"
#include "host/utf8_path.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace velt_play {
namespace {

constexpr double kLongestTimeSeconds = 24.0 * 3600.0;

// Quotes are not part of the text, so a quoted word and a bare one compare equal. In `0 play "a
// b.wav"` the last token has column 8, the opening quote, and lastByteAt 14, the final v.
struct Token {
  std::string text;
  std::int32_t column = 0;  // 1-based
  std::size_t lastByteAt = 0;  // of the text, in the line; 0 with an empty text
};

const char* const kCommandList =
    "play, stop, fade, volume, pan, pitch, loop, pause, active, master, switch or end";

// Compares byte for byte, so SONG.MPL does not end with .mpl. The size test has to come first:
// with a text shorter than the tail the subtraction would wrap around.
bool IsEndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A word echoed into a message is cut, so a runaway word cannot flood the terminal.
constexpr std::size_t kLongestQuotedBytes = 64;
std::string Quote(const std::string& text) {
  if (text.size() <= kLongestQuotedBytes) return "'" + text + "'";
  // A word of 70 bytes shows its first 48, followed by its full length.
  return "'" + text.substr(0, kLongestQuotedBytes - 16) + "...' (a word of " + std::to_string(text.size()) + " bytes)";
}

// A cursor over the tokens of one line. Its readers fill the CueError and return false when the
// word does not fit, so callers chain them with && and the first failure is the one reported.
class LineParser {
 public:
  LineParser(std::vector<Token> tokens, std::int32_t endColumn, CueError* error)
      : tokens_(std::move(tokens)), endColumn_(endColumn), error_(error) {}

  bool AtEnd() const { return next_ >= tokens_.size(); }
  // Does not check the position: call it only after AtEnd() has returned false.
  const Token& Peek() const { return tokens_[next_]; }

  // The next token, or an error saying what was expected at the end of the line.
  bool Take(const std::string& expected, Token* token) {
    // Nothing is left to point at, so the error points just past the content: for the line `1
    // stop` that is column 7.
    if (AtEnd()) return Fail(endColumn_, "expected " + expected + " at the end of the line");
    *token = tokens_[next_++];
    return true;
  }

  bool Keyword(const std::string& keyword) {
    Token token;
    if (!Take("'" + keyword + "'", &token)) return false;
    if (token.text != keyword) return Fail(token.column, "expected '" + keyword + "', not " + Quote(token.text));
    return true;
  }

  bool Number(const std::string& expected, double low, double high, double* value) {
    Token token;
    if (!Take(expected, &token)) return false;
    return ParseNumber(token, expected, low, high, value);
  }

  bool Float(const std::string& expected, double low, double high, float* value) {
    double number = 0.0;
    // The range is checked on the double before it is narrowed. On failure *value keeps what it
    // held, so a default set by the caller survives.
    if (!Number(expected, low, high, &number)) return false;
    *value = static_cast<float>(number);
    return true;
  }

  bool WholeNumber(const std::string& expected, std::int32_t low, std::int32_t high, std::int32_t* value) {
    Token token;
    if (!Take(expected, &token)) return false;
    char* end = nullptr;
    // strtol reports overflow only through errno and does not clear it on success, so a stale
    // value would make a good number fail.
    errno = 0;
    long number = std::strtol(token.text.c_str(), &end, 10);
    // An empty word needs its own test, because strtol then stops at the terminating zero just as
    // it does after a complete number.
    if (token.text.empty() || *end != '\0' || errno != 0 || number < low || number > high) {
      return Fail(token.column, "expected " + expected + " (a whole number from " + std::to_string(low) + " to " +
                                    std::to_string(high) + "), not " + Quote(token.text));
    }
    *value = static_cast<std::int32_t>(number);
    return true;
  }

  bool OnOff(bool* value) {
    Token token;
    if (!Take("'on' or 'off'", &token)) return false;
    if (token.text == "on") {
      *value = true;
    } else if (token.text == "off") {
      *value = false;
    } else {
      return Fail(token.column, "expected 'on' or 'off', not " + Quote(token.text));
    }
    return true;
  }

  // Ends a command with a fixed number of words; without it, surplus words would be dropped
  // silently.
  bool NoMore(const std::string& after) {
    if (AtEnd()) return true;
    return Fail(Peek().column, "unexpected " + Quote(Peek().text) + " after " + after + ": expected the end of the line");
  }

  bool ParseNumber(const Token& token, const std::string& expected, double low, double high, double* value) {
    char* end = nullptr;
    double number = std::strtod(token.text.c_str(), &end);
    // strtod accepts words such as inf and nan and turns 1e999 into infinity; isfinite refuses
    // them all. This matters for nan above all, since both range comparisons below are false for
    // it.
    if (token.text.empty() || *end != '\0' || !std::isfinite(number)) {
      return Fail(token.column, "expected " + expected + ", not " + Quote(token.text));
    }
    if (number < low || number > high) {
      std::ostringstream range;
      range << "expected " << expected << " from " << low << " to " << high << ", not " << Quote(token.text);
      return Fail(token.column, range.str());
    }
    *value = number;
    return true;
  }

  bool Fail(std::int32_t column, const std::string& message) {
    error_->column = column;
    error_->message = message;
    return false;
  }

 private:
  std::vector<Token> tokens_;
  std::size_t next_ = 0;
  std::int32_t endColumn_;
  CueError* error_;
};

// Splits a line into tokens; '#' outside quotes starts a comment. *endColumn is the column just
// after the last character before the comment.
bool Tokenize(const std::string& line, std::vector<Token>* tokens, std::int32_t* endColumn, std::string* content,
              CueError* error) {
  std::size_t i = 0;
  std::size_t contentEnd = 0;
  while (i < line.size()) {
    char c = line[i];
    // A carriage return counts as a blank, so a line that ends in CR LF leaves no stray byte on
    // its last word.
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '#') break;
    Token token;
    token.column = static_cast<std::int32_t>(i) + 1;
    if (c == '"') {
      // Blanks and '#' lose their meaning up to the next quote. There is no escape, so a quoted
      // name cannot hold a quote itself.
      std::size_t close = line.find('"', i + 1);
      if (close == std::string::npos) {
        error->column = token.column;
        error->message = "expected a closing '\"' for the name that starts here";
        return false;
      }
      token.text = line.substr(i + 1, close - i - 1);
      token.lastByteAt = close - 1;
      i = close + 1;
    } else {
      // A bare word also ends at '#', so `a.wav#loud` gives a.wav and a comment. A name holding
      // '#' has to be quoted.
      std::size_t end = i;
      while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r' && line[end] != '#') ++end;
      token.text = line.substr(i, end - i);
      token.lastByteAt = end - 1;
      i = end;
    }
    // Moves only after a token, so blanks before a comment are left out: `1 stop a  # x` has the
    // content `1 stop a` and the end column 9.
    contentEnd = i;
    tokens->push_back(token);
  }
  *endColumn = static_cast<std::int32_t>(contentEnd) + 1;
  *content = line.substr(0, contentEnd);
  return true;
}

// The byte-order mark's length a text starts with, as the parser skips it.
std::size_t MarkBytes(const std::string& text) { return text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0; }

std::string Where(const FileNames& names) {
  return names.root().empty() ? std::string("the current folder") : Quote(names.root());
}

// Parses lines in order and appends to the script it was given. A line that fails may already have
// added a sound, so the caller passes a copy and drops it on failure. The names, script and error
// are held by reference or pointer and must outlive the parser.
class ScriptParser {
 public:
  ScriptParser(const std::string& fileName, const FileNames& names, CueScript* script, CueError* error)
      : names_(names), script_(*script), error_(error) {
    error_->file = fileName;
    // Sounds go in before the events are walked, since a play's file is found through the label it
    // uses.
    for (const CueSound& sound : script_.sounds) sounds_[sound.label] = sound.file;
    // Plays already there (the command line's) name channels; their times do not bind the file's.
    for (const CueEvent& event : script_.events) {
      if (event.command == CueCommand::Play) channels_[event.name] = sounds_[event.sound];
    }
  }

  // Handles one line, which is blank, a sound declaration or an event that starts with its time.
  // The line number is set first because the errors raised below fill in only column and message.
  bool Line(const std::string& text, std::int32_t lineNumber) {
    error_->line = lineNumber;
    std::vector<Token> tokens;
    std::int32_t endColumn = 1;
    std::string content;
    if (!Tokenize(text, &tokens, &endColumn, &content, error_)) return false;
    if (tokens.empty()) return true;
    LineParser p(tokens, endColumn, error_);
    if (tokens.front().text == "sound") {
      Token keyword;
      // Cannot fail, as the line has at least one token; it only steps over the word sound.
      p.Take("", &keyword);
      return SoundLine(p, lineNumber);
    }
    CueEvent event;
    event.line = lineNumber;
    Token time;
    p.Take("", &time);
    if (!Time(p, time, &event.timeSeconds)) return false;
    Token command;
    if (!p.Take(std::string("a command (") + kCommandList + ")", &command)) return false;
    // Keeps the event as written, from the command on, without time or comment: `2 stop a # x`
    // gives `stop a`.
    event.text = content.substr(static_cast<std::size_t>(command.column) - 1);
    if (!EventLine(p, command, &event)) return false;
    // Set only once the whole line is accepted; the next line's relative time and order check
    // build on it.
    lastTime_ = event.timeSeconds;
    script_.events.push_back(event);
    return true;
  }

 private:
  // Reads an absolute time, or one counted from the previous event when it starts with '+'. After
  // an event at 2.0, `+0.5` gives 2.5, while `1.5` is refused for going back.
  bool Time(LineParser& p, const Token& token, double* seconds) {
    bool relative = !token.text.empty() && token.text[0] == '+';
    Token number = token;
    if (relative) {
      number.text = token.text.substr(1);
    }
    const char* expected = "a time in seconds (such as 1.5 or +0.5) or 'sound'";
    char* end = nullptr;
    double value = std::strtod(number.text.c_str(), &end);
    // The sign test is on the word after its leading '+' was removed. It refuses `++1`, which
    // strtod would take, and `-0`, which is not below 0.0.
    if (number.text.empty() || *end != '\0' || !std::isfinite(value) || value < 0.0 ||
        (number.text[0] == '-' || number.text[0] == '+')) {
      return p.Fail(token.column, std::string("expected ") + expected + ", not " + Quote(token.text));
    }
    double at = relative ? lastTime_ + value : value;
    if (at > kLongestTimeSeconds) return p.Fail(token.column, "expected a time of at most 24 hours, not " + Quote(token.text));
    // An equal time passes, so several events can share one moment.
    if (at < lastTime_) {
      std::ostringstream message;
      message << "time " << token.text << " goes back before the previous event's " << lastTime_
              << " s: expected times in order";
      return p.Fail(token.column, message.str());
    }
    *seconds = at;
    return true;
  }

  // The sound a play or switch names: a label from a sound line, or a file loaded with defaults.
  bool SoundReference(LineParser& p, const std::string& expected, std::string* label, std::string* file) {
    Token token;
    if (!p.Take(expected, &token)) return false;
    // Known labels win over files, so a declared label hides a file of the same name.
    auto known = sounds_.find(token.text);
    if (known != sounds_.end()) {
      *label = known->first;
      *file = known->second;
      return true;
    }
    if (names_.Resolve(token.text).path.empty()) {
      // Chooses only the wording: a dot or slash suggests that a file was meant, otherwise a
      // label.
      bool looksLikeFile = token.text.find_first_of("./\\") != std::string::npos;
      if (looksLikeFile) return p.Fail(token.column, "no file " + Quote(token.text) + " under " + Where(names_));
      return p.Fail(token.column, "unknown sound " + Quote(token.text) +
                                      ": expected the label of a sound line above or a file name");
    }
    // A file used without a sound line is declared here under its own name. A second use then
    // finds it among the known sounds and adds no duplicate, and a later sound line cannot take
    // that name as its label.
    CueSound sound;
    sound.label = token.text;
    sound.file = token.text;
    sound.line = error_->line;
    script_.sounds.push_back(sound);
    sounds_[sound.label] = sound.file;
    *label = sound.label;
    *file = sound.file;
    return true;
  }

  // Accepts the names of plays on earlier lines or already in the script. A name stays known after
  // a stop, as nothing is removed from channels_.
  bool ChannelName(LineParser& p, std::string* name) {
    Token token;
    if (!p.Take("the name of a play", &token)) return false;
    if (channels_.count(token.text) == 0) {
      return p.Fail(token.column, "unknown name " + Quote(token.text) + ": expected the name of a play above");
    }
    *name = token.text;
    return true;
  }

  bool SoundLine(LineParser& p, std::int32_t lineNumber) {
    CueSound sound;
    sound.line = lineNumber;
    Token label;
    if (!p.Take("a label for the sound", &label)) return false;
    if (sounds_.count(label.text) != 0) {
      return p.Fail(label.column, "the sound " + Quote(label.text) + " is already declared: expected a new label");
    }
    Token file;
    if (!p.Take("the sound's file name", &file)) return false;
    // Resolve is asked only whether the file can be found; the script stores the name as written,
    // not the resolved path.
    if (names_.Resolve(file.text).path.empty()) {
      return p.Fail(file.column, "no file " + Quote(file.text) + " under " + Where(names_));
    }
    sound.label = label.text;
    sound.file = file.text;
    velt_host::SoundSettings& s = sound.settings;
    // Options come in any order as pairs of a word and a value, and a repeated one overwrites the
    // earlier value. `sound hit a.wav volume 0.5 limit 4` passes here twice.
    while (!p.AtEnd()) {
      Token option;
      p.Take("", &option);
      bool ok = true;
      if (option.text == "volume") {
        ok = p.Float("a volume", 0.0, 16.0, &s.volume);
      } else if (option.text == "volume-variation") {
        ok = p.Float("a volume variation", 0.0, 16.0, &s.volumeVariation);
      } else if (option.text == "pitch") {
        ok = p.Float("a pitch ratio", 0.001, 100.0, &s.pitch);
      } else if (option.text == "pitch-variation") {
        ok = p.Float("a pitch variation", 0.0, 100.0, &s.pitchVariation);
      } else if (option.text == "limit") {
        ok = p.WholeNumber("an instance limit", -1, 1000000, &s.instanceLimit);
      } else {
        return p.Fail(option.column, "unknown sound option " + Quote(option.text) +
                                         ": expected volume, volume-variation, pitch, pitch-variation or limit");
      }
      if (!ok) return false;
    }
    // Registered only after every option was read, so the label is not known while its own line is
    // being parsed.
    sounds_[sound.label] = sound.file;
    script_.sounds.push_back(sound);
    return true;
  }

  // Reads the words after the command into the event. The time, line and text are already set by
  // Line, which appends the event only if this returns true.
  bool EventLine(LineParser& p, const Token& command, CueEvent* event) {
    const std::string& c = command.text;
    if (c == "play") {
      event->command = CueCommand::Play;
      std::string file;
      if (!SoundReference(p, "a sound to play", &event->sound, &file)) return false;
      // Without `as`, a play is addressed by its sound's label, or by the file name when no label
      // was declared. A later play of the same sound then takes over that name.
      event->name = event->sound;
      while (!p.AtEnd()) {
        Token option;
        p.Take("", &option);
        bool ok = true;
        if (option.text == "as") {
          Token name;
          ok = p.Take("a name for the play", &name);
          event->name = name.text;
        } else if (option.text == "volume") {
          ok = p.Float("a volume", 0.0, 16.0, &event->volume);
        } else if (option.text == "pan") {
          ok = p.Float("a pan", -1.0, 1.0, &event->pan);
        } else if (option.text == "pitch") {
          ok = p.Float("a pitch ratio", 0.001, 100.0, &event->pitch);
        } else if (option.text == "loop") {
          // The only option without a value; taking a word after it would swallow the next option.
          event->flag = true;
        } else {
          return p.Fail(option.column,
                        "unknown play option " + Quote(option.text) + ": expected as, volume, pan, pitch or loop");
        }
        if (!ok) return false;
      }
      // Records the file behind the name, which a later switch checks. Reusing a name replaces the
      // entry, so the latest play counts.
      channels_[event->name] = file;
      return true;
    }
    if (c == "stop") {
      event->command = CueCommand::Stop;
      return ChannelName(p, &event->name) && p.NoMore("the name");
    }
    if (c == "fade") {
      event->command = CueCommand::Fade;
      // `4 fade music to 0 over 2.5` stores 0 in value and 2.5 in seconds. The chain stops at the
      // first wrong word, which keeps its error from being overwritten by a later one.
      return ChannelName(p, &event->name) && p.Keyword("to") &&
             p.Float("a target volume (below 0 stops the play at the end)", -16.0, 16.0, &event->value) &&
             p.Keyword("over") && p.Float("a fade length in seconds", 0.0, kLongestTimeSeconds, &event->seconds) &&
             p.NoMore("the fade length");
    }
    if (c == "volume" || c == "pan" || c == "pitch") {
      event->command = c == "volume" ? CueCommand::Volume : c == "pan" ? CueCommand::Pan : CueCommand::Pitch;
      if (!ChannelName(p, &event->name)) return false;
      bool ok = c == "volume" ? p.Float("a volume", 0.0, 16.0, &event->value)
                : c == "pan"  ? p.Float("a pan", -1.0, 1.0, &event->value)
                              : p.Float("a pitch ratio", 0.001, 100.0, &event->value);
      return ok && p.NoMore("the " + c);
    }
    if (c == "loop" || c == "pause") {
      event->command = c == "loop" ? CueCommand::Loop : CueCommand::Pause;
      return ChannelName(p, &event->name) && p.OnOff(&event->flag) && p.NoMore("'on' or 'off'");
    }
    if (c == "active") {
      event->command = CueCommand::Active;
      return p.OnOff(&event->flag) && p.NoMore("'on' or 'off'");
    }
    if (c == "master") {
      event->command = CueCommand::Master;
      return p.Float("a master volume", 0.0, 1.0, &event->value) && p.NoMore("the master volume");
    }
    if (c == "end") {
      // Does not stop the parsing: lines after an end are still read, checked and held to the time
      // order.
      event->command = CueCommand::End;
      return p.NoMore("'end'");
    }
    if (c == "switch") return SwitchLine(p, event);
    return p.Fail(command.column, "unknown command " + Quote(c) + ": expected " + kCommandList);
  }

  bool SwitchLine(LineParser& p, CueEvent* event) {
    event->command = CueCommand::Switch;
    // Peeked before ChannelName consumes it, so that the error below can point at the name. At the
    // end of the line an empty token stands in and ChannelName reports the missing word.
    Token nameToken = p.AtEnd() ? Token() : p.Peek();
    if (!ChannelName(p, &event->name)) return false;
    // Both sides of a switch have to be play lists. The entry in channels_ is not changed by the
    // switch, but as the new sound is a play list too, a second switch of the same play still
    // passes.
    if (!IsEndsWith(channels_[event->name], ".mpl")) {
      return p.Fail(nameToken.column, Quote(event->name) + " plays " + Quote(channels_[event->name]) +
                                          ": expected the name of a play of a play list (.mpl)");
    }
    if (!p.Keyword("to")) return false;
    Token soundToken = p.AtEnd() ? Token() : p.Peek();
    std::string file;
    if (!SoundReference(p, "a play list to switch to", &event->sound, &file)) return false;
    // Tests the file and not the label, so a label without any ending works if its sound line
    // names a .mpl file.
    if (!IsEndsWith(file, ".mpl")) {
      return p.Fail(soundToken.column, "expected a play list (.mpl) to switch to, not " + Quote(file));
    }
    const char* transitions = "a transition: cut, crossfade, long-crossfade, synced-crossfade or deferred";
    Token how;
    if (!p.Take(transitions, &how)) return false;
    if (how.text == "cut") {
      event->transition = kTransCut;
      // Only a cut may name a start: `3 switch m to b.mpl cut at 2` sets startSegment to 2. After
      // the other transitions an `at` is refused by NoMore.
      if (!p.AtEnd()) {
        if (!p.Keyword("at")) return false;
        if (!p.WholeNumber("a segment (the member to start at, from 0)", 0, 63, &event->startSegment)) return false;
      }
    } else if (how.text == "crossfade") {
      event->transition = kTransCrossfade;
    } else if (how.text == "long-crossfade") {
      event->transition = kTransLongCrossfade;
    } else if (how.text == "synced-crossfade") {
      // The synced form is the plain crossfade with the sync flag added, so the transition is a
      // set of bits and not a plain list of choices.
      event->transition = kTransCrossfade | kTransSync;
    } else if (how.text == "deferred") {
      event->transition = kTransDeferred;
    } else {
      return p.Fail(how.column, std::string("expected ") + transitions + ", not " + Quote(how.text));
    }
    return p.NoMore("the transition");
  }

  const FileNames& names_;
  CueScript& script_;
  CueError* error_;
  std::map<std::string, std::string> sounds_;    // label -> file
  std::map<std::string, std::string> channels_;  // play name -> file it plays
  // Starts at zero, so a relative time on the first event counts from the beginning.
  double lastTime_ = 0.0;
};

}  // namespace

// Adds the text's sounds and events to those already in *script. The work is done on a copy that
// is moved back only after the last line, so a mistake leaves *script as it was.
bool ParseCueText(const std::string& text, const std::string& fileName, const FileNames& names, CueScript* script,
                  CueError* error) {
  CueScript parsed = *script;
  ScriptParser parser(fileName, names, &parsed, error);
  std::int32_t lineNumber = 0;
  std::size_t start = 0;
  // Windows editors like to start a text with a byte-order mark; columns count after it.
  start = MarkBytes(text);
  // Equality is allowed so that an empty text, or what follows a final newline, is handled as one
  // empty line.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    ++lineNumber;
    std::string line = text.substr(start, end - start);
    // Has to come before the parsing: the number readers work on C strings, which end at a zero
    // byte, and would take a word such as 1, zero byte, x for a plain 1.
    if (line.find('\0') != std::string::npos) {
      error->line = lineNumber;
      error->column = static_cast<std::int32_t>(line.find('\0')) + 1;
      error->message = "unexpected zero byte: expected text";
      return false;
    }
    if (!parser.Line(line, lineNumber)) return false;
    if (end == text.size()) break;
    start = end + 1;
  }
  *script = std::move(parsed);
  return true;
}

// Lists the words that stand for files, with their place in the text. Lines that cannot be split
// or are too short are skipped and not reported, so an unfinished text still gives the words of
// its other lines.
std::vector<CueFileWord> CueFileWords(const std::string& text) {
  std::vector<CueFileWord> words;
  std::set<std::string> labels;          // declared by sound lines: a word naming one is no file
  std::map<std::string, bool> fromFile;  // play name -> taken from the file the play named
  std::int32_t lineNumber = 0;
  for (std::size_t start = MarkBytes(text); start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    ++lineNumber;
    const std::string line = text.substr(start, end - start);
    std::vector<Token> t;
    std::int32_t endColumn = 1;
    std::string content;
    CueError ignored;
    // The offset counts from the start of the whole text, byte-order mark included. With no mark,
    // `0 play a.wav` on the first line gives 11, the last byte of a.wav.
    auto word = [&](const Token& token) {
      if (!token.text.empty()) words.push_back({token.text, start + token.lastByteAt, lineNumber});
    };
    // Three words are the least that can name a file: `sound`, label, file, or time, command,
    // name. The tests of t[1] and t[2] below rely on it.
    if (line.find('\0') == std::string::npos && Tokenize(line, &t, &endColumn, &content, &ignored) && t.size() >= 3) {
      const std::string& command = t[1].text;
      if (t[0].text == "sound") {
        labels.insert(command);
        word(t[2]);
      } else if (command == "play") {
        const bool file = labels.count(t[2].text) == 0;
        if (file) word(t[2]);
        std::string name = t[2].text;
        bool named = false;
        for (std::size_t i = 3; i + 1 < t.size(); ++i) {
          if (t[i].text == "as") {
            name = t[i + 1].text;
            named = true;
          }
          // Steps over the value too, so that a value which happens to read `as` or `loop` is not
          // taken for an option.
          if (t[i].text != "loop") ++i;  // every other option takes a value
        }
        // After `0 play a.wav`, the name in `1 stop a.wav` is a file word as well. After `0 play
        // a.wav as x`, the x in `1 stop x` is not.
        fromFile[name] = file && !named;
      } else if (command == "stop" || command == "fade" || command == "volume" || command == "pan" || command == "pitch" ||
                 command == "loop" || command == "pause" || command == "switch") {
        auto play = fromFile.find(t[2].text);
        if (play != fromFile.end() && play->second) word(t[2]);
        // The words are time, `switch`, play, `to`, sound, so the target is the fifth.
        if (command == "switch" && t.size() >= 5 && labels.count(t[4].text) == 0) word(t[4]);
      }
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  return words;
}

bool ParseCueFile(const std::string& path, const FileNames& names, CueScript* script, CueError* error) {
  // Line and column 0 mark an error about the file as a whole; ParseCueText sets them once it
  // reaches a line.
  error->file = path;
  error->line = 0;
  error->column = 0;
  std::error_code ec;
  // The overload with an error code does not throw. A path whose status cannot be read counts as
  // not existing in the test below.
  std::filesystem::file_status status = std::filesystem::status(velt_host::PathOf(path), ec);
  if (!std::filesystem::exists(status)) {
    error->message = "no such cue file";
    return false;
  }
  if (!std::filesystem::is_regular_file(status)) {
    // A pipe or a device would block or never end; a folder holds no events.
    error->message = std::filesystem::is_directory(status) ? "a folder, not a cue file: name the cue file in it"
                     : std::filesystem::is_fifo(status)   ? "a pipe, not a file: a cue file is read from a file"
                                                          : "a device, not a file: a cue file is read from a file";
    return false;
  }
  std::uintmax_t bytes = std::filesystem::file_size(velt_host::PathOf(path), ec);
  // If the size could not be found, reading goes on and the check after it enforces the limit.
  if (!ec && bytes > kMaxCueFileBytes) {
    error->message = std::to_string(bytes / (1024 * 1024)) + " MiB, more than the " +
                     std::to_string(kMaxCueFileBytes / (1024 * 1024)) + " MiB a cue file may hold";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error->message = "cannot read the cue file";
    return false;
  }
  // Read with the bound, should the file have grown since.
  std::string text(static_cast<std::size_t>(std::min<std::uintmax_t>(ec ? kMaxCueFileBytes : bytes, kMaxCueFileBytes)) + 1, '\0');
  in.read(&text[0], static_cast<std::streamsize>(text.size()));
  // Cuts off the zeros the buffer was filled with; ParseCueText would refuse them as zero bytes.
  text.resize(static_cast<std::size_t>(in.gcount()));
  // The buffer has one byte to spare, so a file that stood exactly at the limit and then grew is
  // refused here instead of being parsed cut short.
  if (text.size() > kMaxCueFileBytes) {
    error->message = "more than the " + std::to_string(kMaxCueFileBytes / (1024 * 1024)) + " MiB a cue file may hold";
    return false;
  }
  return ParseCueText(text, path, names, script, error);
}

}  // namespace velt_play
