// Shell completion: `halvex completion bash|zsh|fish` prints a script, and
// the script asks the hidden `halvex __complete WORD...` for the candidates
// of the last word, so ids and options always come from the binary itself.
#pragma once

#include <string>
#include <vector>

namespace halvex::cli {

// The candidates for the last of `words` (the words after "halvex", the last
// one being typed, possibly empty), filtered by what it starts with. Empty
// when the shell should complete file names instead.
std::vector<std::string> completionCandidates(const std::vector<std::string>& words);

// The completion script for `shell` (bash, zsh or fish); empty for others.
std::string completionScript(const std::string& shell);

// `halvex completion SHELL`.
int runCompletion(const std::vector<std::string>& args);

// `halvex __complete WORD...`: the candidates, one per line.
int runComplete(const std::vector<std::string>& args);

}  // namespace halvex::cli
