// The style runs of a loaded text layer's type tool block (psd/psd_reads.cpp reads them), kept on the layer for
// its text data, which the text behaviours (text.cpp) make at the first read: one portion a run, with the
// run's font name and size.
#pragma once

#include <utility>
#include <vector>

#include "images/rasters.h"
#include "standin/psdfile/type_tool.h"

namespace standin::text_runs {

class Runs final : public Object {
public:
    explicit Runs(std::vector<psdfile::TextRun> runs) : Object(rasters::kept_type()), runs(std::move(runs)) {}
    const std::vector<psdfile::TextRun> runs;
};

// The layer property that holds them (no managed member names it).
constexpr char kProperty[] = "(style runs)";

}  // namespace standin::text_runs
