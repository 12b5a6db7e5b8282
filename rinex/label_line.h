#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "rinex/obs_fields.h"
#include "rinex/output_file.h"

namespace obsforge {

// A header line: texts placed at columns of a 60-column area, the label from column 60
// and the line end directly after the label (no blanks after it). Whatever would reach
// column 60 is cut there, so a long text never shifts the label.
class LabelLine {
  public:
    LabelLine() { area_.fill(' '); }
    // `text` as it is, from `column` on.
    LabelLine& at(size_t column, std::string_view text) {
        for (size_t i = 0; i < text.size() && column + i < area_.size(); ++i) {
            area_[column + i] = text[i];
        }
        return *this;
    }
    // `text` made safe and cut to `width` (and to the label column).
    LabelLine& at(size_t column, std::string_view text, size_t width) {
        return at(column, headerText(text, width));
    }
    // "%<width>.<precision>f" at `column`; blanks when it does not fit.
    LabelLine& fixed(size_t column, double value, int width, int precision) {
        if (column + static_cast<size_t>(width) <= area_.size()) {
            formatFixed(area_.data() + column, width, precision, value);
        }
        return *this;
    }
    // The whole line without its line end.
    std::string text(std::string_view label) const {
        std::string line(area_.data(), area_.size());
        line.append(label);
        return line;
    }
    void write(OutputFile& file, std::string_view label) const {
        file.write(std::string_view(area_.data(), area_.size()));
        file.write(label);
        file.put('\n');
    }

  private:
    std::array<char, 60> area_;
};

}  // namespace obsforge
