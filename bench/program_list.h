// The programs a bench timer takes turns with, given on its command line as
// PROGRAM [ARG...] [-- PROGRAM [ARG...]]...
#pragma once

#include <cstring>
#include <vector>

// Each program's argv array, cut out of `argv` from `first` on in place: every "--" becomes the
// null that ends the program before it. Empty when a "--" has no program after it.
inline std::vector<char**> splitPrograms(int argc, char** argv, int first) {
  std::vector<char**> programs{argv + first};
  for (int i = first; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") != 0) continue;
    argv[i] = nullptr;
    if (i + 1 >= argc || std::strcmp(argv[i + 1], "--") == 0) return {};
    programs.push_back(argv + i + 1);
  }
  return programs;
}
