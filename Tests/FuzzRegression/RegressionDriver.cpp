// Runs a fuzz target's entry function over every file of its starting corpus and
// of its regression inputs. A failed check inside the target aborts the run
// (the target prints why); the input's name is printed before it runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *Data, size_t Size);

namespace {

std::vector<std::filesystem::path>
InputFiles (const std::string &Dir)
{
  std::vector<std::filesystem::path>  Files;

  if (std::filesystem::is_directory (Dir)) {
    for (const auto &E : std::filesystem::directory_iterator (Dir)) {
      if (E.is_regular_file () && (E.path ().filename ().string ()[0] != '.')) {
        Files.push_back (E.path ());
      }
    }
  }

  std::sort (Files.begin (), Files.end ());
  return Files;
}

}  // namespace

TEST (FuzzRegression, EveryCorpusAndRegressionInputPasses)
{
  std::stringstream  Dirs (FUZZ_INPUT_DIRS);
  std::string        Dir;
  size_t             Corpus = 0;

  for (bool First = true; std::getline (Dirs, Dir, ':'); First = false) {
    for (const auto &File : InputFiles (Dir)) {
      std::ifstream         S (File, std::ios::binary);
      std::vector<uint8_t>  Bytes ((std::istreambuf_iterator<char> (S)), std::istreambuf_iterator<char> ());

      printf ("input %s (%zu bytes)\n", File.c_str (), Bytes.size ());
      fflush (stdout);
      EXPECT_EQ (LLVMFuzzerTestOneInput (Bytes.data (), Bytes.size ()), 0) << File;
      if (First) {
        Corpus++;
      }
    }
  }

  // A target without a starting corpus would test nothing here.
  EXPECT_GT (Corpus, 0u) << "no starting inputs in " << FUZZ_INPUT_DIRS;
}
