// The type data of a loaded text layer's type tool block as it was read (psd/psd_reads.cpp reads it), kept on the
// layer for its text data, which the text behaviours (text.cpp) make at the first read: one portion a style
// run, with every value of the run's style and of the paragraph it starts in; and what the text model
// (text_model.h) compares the portions with at a save. A text set on a path finds its path in the document's
// text engine data, read when the type data is first asked for, not when the document opens.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "images/rasters.h"
#include "standin/psdfile/text_data.h"
#include "standin/psdfile/type_tool.h"

namespace standin::text_runs {

class Runs final : public Object {
public:
    // `txt2`: the document's text engine data, kept alive by `keeper` (which holds its bytes); may be null.
    Runs(std::vector<psdfile::TextRun> runs, const std::vector<uint8_t>& block, int32_t left, int32_t top,
         Object* keeper = nullptr, const psdfile::DocumentText* txt2 = nullptr)
        : Object(rasters::kept_type()), runs(std::move(runs)), left(left), top(top), keeper_(keeper), txt2_(txt2) {
        whole = psdfile::read_type_data(block, data_, why);
        if (keeper_ != nullptr) keeper_->add_ref();
    }
    // A copy whose type data stand at `transform` (where a geometric operation carried the layer's text), its
    // path as read.
    Runs(const Runs& from, const double (&transform)[6])
        : Object(rasters::kept_type()), runs(from.runs), whole(from.whole), why(from.why), left(from.left), top(from.top),
          data_(from.data()), keeper_(from.keeper_), txt2_(nullptr) {
        std::copy(transform, transform + 6, data_.transform);
        if (keeper_ != nullptr) keeper_->add_ref();
    }
    ~Runs() override {
        if (keeper_ != nullptr) keeper_->release();
    }
    // The type data as read (valid where `whole`), with the path of a text set on one.
    const psdfile::TypeData& data() const {
        std::call_once(path_read_, [this] {
            if (whole && txt2_ != nullptr) psdfile::read_text_path(*txt2_, data_);
        });
        return data_;
    }
    const std::vector<psdfile::TextRun> runs;
    bool whole = false;
    std::string why;         // why the block does not read whole
    const int32_t left, top; // the record's place, which the block's coordinates are for

private:
    mutable psdfile::TypeData data_;
    Object* const keeper_;
    const psdfile::DocumentText* const txt2_;
    mutable std::once_flag path_read_;
};

// The layer property that holds them (no managed member names it).
constexpr char kProperty[] = "(style runs)";

}  // namespace standin::text_runs
