#include "engine/run_names.h"

namespace obsforge {

namespace {
constexpr char kSessions[] = "0abcdefghijklmnopqrstuvwxyz";
}

bool RunNameRegistry::mayClaim(int fileIndex) const {
    // Every lower index must have settled.
    int expected = 0;
    for (int index : settled_) {
        if (index >= fileIndex) break;
        if (index != expected) return false;
        ++expected;
    }
    return expected == fileIndex;
}

char RunNameRegistry::claim(int fileIndex, const std::string& directory, const std::string& stem,
                            const std::vector<std::string>& suffixes) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return mayClaim(fileIndex); });
    // More than 27 logs of one site and day in one run share the last character.
    char chosen = 'z';
    for (const char* session = kSessions; *session; ++session) {
        bool free = true;
        for (const std::string& suffix : suffixes) {
            if (taken_.count(directory + stem + *session + suffix)) free = false;
        }
        if (free) {
            chosen = *session;
            break;
        }
    }
    for (const std::string& suffix : suffixes) taken_.insert(directory + stem + chosen + suffix);
    settled_.insert(fileIndex);
    changed_.notify_all();
    return chosen;
}

void RunNameRegistry::finish(int fileIndex) {
    std::lock_guard lock(mutex_);
    settled_.insert(fileIndex);
    changed_.notify_all();
}

}  // namespace obsforge
