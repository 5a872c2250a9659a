// The type data of a loaded text layer's type tool block as it was read (psd/psd_reads.cpp reads it), kept on the
// layer for its text data, which the text behaviours (text.cpp) make at the first read: one portion a style
// run, with every value of the run's style and of the paragraph it starts in; and what the text model
// (text_model.h) compares the portions with at a save.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "images/rasters.h"
#include "standin/psdfile/text_data.h"
#include "standin/psdfile/type_tool.h"

namespace standin::text_runs {

class Runs final : public Object {
public:
    Runs(std::vector<psdfile::TextRun> runs, const std::vector<uint8_t>& block, int32_t left, int32_t top)
        : Object(rasters::kept_type()), runs(std::move(runs)), left(left), top(top) {
        whole = psdfile::read_type_data(block, data, why);
    }
    const std::vector<psdfile::TextRun> runs;
    psdfile::TypeData data;  // as read (valid where `whole`)
    bool whole = false;
    std::string why;         // why the block does not read whole
    const int32_t left, top; // the record's place, which the block's coordinates are for
};

// The layer property that holds them (no managed member names it).
constexpr char kProperty[] = "(style runs)";

}  // namespace standin::text_runs
