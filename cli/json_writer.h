/*
 * Declares a JSON writer whose calls chain by returning the writer, so key("x").value(1) writes
 * one member in a single expression; text() returns everything written so far.
 */
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace obsforge {

// A small streaming JSON writer for the command line's machine-readable output.
class JsonWriter {
public:
    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();
    JsonWriter& key(std::string_view name);
    JsonWriter& value(std::string_view text);
    JsonWriter& value(const char* text) { return value(std::string_view(text)); }
    JsonWriter& value(double number);
    JsonWriter& value(long long number);
    JsonWriter& value(int number) { return value(static_cast<long long>(number)); }
    JsonWriter& value(unsigned number) { return value(static_cast<long long>(number)); }
    JsonWriter& value(long number) { return value(static_cast<long long>(number)); }
    JsonWriter& value(unsigned long number) { return value(static_cast<long long>(number)); }
    JsonWriter& value(bool flag);
    JsonWriter& null();

    const std::string& text() const { return out_; }

private:
    void separate();
    std::string out_;
    // One entry per open container, true until its first element is written.
    std::vector<bool> first_;
    // Set between a key and its value so that the value writes no comma.
    bool afterKey_ = false;
};

}  // namespace obsforge
