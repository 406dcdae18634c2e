// The sample corpus and its golden list of outcomes, shared by every test
// that loads the whole corpus, whatever kernel and loading it goes through:
// one line per picture of what fltInfo and fltLoad made of it, with
// checksums of the rows delivered and of the palette.
#ifndef PICTFILTER_TESTS_CORPUS_OUTCOMES_H
#define PICTFILTER_TESTS_CORPUS_OUTCOMES_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "interface/filter.h"

namespace corpus {

// The corpus's files with their MANIFEST entry: preamble "yes" or "no".
std::vector<std::pair<std::string, bool>> files(const std::filesystem::path &root);

// What a load hands on, collected by countRow (rowCallbackData: a Delivery*).
struct Delivery {
  FileInfo info{};
  uint64_t rows = 0;
  uint32_t checksum = 0;
};
int32_t FLT_CALL countRow(BitmapDescriptor *, const uint8_t *row, int32_t, FltOpaque data);

// The depth a host asks fltLoad for: the picture's, or 8 when it has none
// that loads.
int32_t requestedDepth(const FileInfo &info);

// The outcome line of one picture (without its name).
std::string outcome(int32_t infoResult, const Delivery &delivery, const BitmapDescriptor &bitmap,
                    int32_t loadResult);

// Holds "name<TAB>outcome" lines against the golden list: every picture
// listed, each with its listed outcome, and no listed picture missing.
void expectGolden(const std::string &outcomes, const std::filesystem::path &golden);

}  // namespace corpus

#endif
