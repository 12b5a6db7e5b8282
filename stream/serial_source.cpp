// serial:DEVICE[:BAUD] — a receiver on a serial line, raw 8N1 without flow
// control. A line that goes away (a USB adapter pulled) is opened again with
// growing delays until it is back.

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "stream/backoff.h"
#include "stream/descriptor.h"
#include "stream/sources.h"

namespace obsforge::stream {
namespace {

// The termios constant of a standard rate (only those pass the source text).
speed_t speedOf(int baud) {
    // Each rate in the source text's kStandardBauds has a case here, and a baud that parseSerial
    // takes from the text is one of them.
    switch (baud) {
        case 50:
            return B50;
        case 75:
            return B75;
        case 110:
            return B110;
        case 134:
            return B134;
        case 150:
            return B150;
        case 200:
            return B200;
        case 300:
            return B300;
        case 600:
            return B600;
        case 1200:
            return B1200;
        case 1800:
            return B1800;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        case 230400:
            return B230400;
        case 460800:
            return B460800;
        case 500000:
            return B500000;
        case 576000:
            return B576000;
        case 921600:
            return B921600;
        case 1000000:
            return B1000000;
        case 1152000:
            return B1152000;
        case 1500000:
            return B1500000;
        case 2000000:
            return B2000000;
        case 2500000:
            return B2500000;
        case 3000000:
            return B3000000;
        case 3500000:
            return B3500000;
        case 4000000:
            return B4000000;
        default:
            return B115200;
    }
}

// Raw 8N1 at `baud`, the modem lines ignored, no flow control of any kind.
bool configureLine(int fd, int baud) {
    termios settings{};
    // Starts from the line's current settings, so fields left alone below keep their values;
    // cfmakeraw turns off echo, line editing and output processing.
    if (::tcgetattr(fd, &settings) != 0) return false;
    ::cfmakeraw(&settings);
    // CLOCAL ignores the modem status lines, so a line without carrier still reads; CREAD turns
    // the receiver on.
    settings.c_cflag |= CLOCAL | CREAD;
    // CSIZE is the mask of the character-size bits and must be cleared before CS8 is set; this
    // also gives one stop bit, no parity and no hardware flow control.
    settings.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS | CSIZE);
    settings.c_cflag |= CS8;
    settings.c_iflag &= ~(IXON | IXOFF | IXANY);
    // With VMIN 1 and VTIME 0 a read would wait for one byte, but the descriptor is non-blocking,
    // so read returns at once and waitReadable does the waiting.
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    return ::cfsetispeed(&settings, speedOf(baud)) == 0 &&
           ::cfsetospeed(&settings, speedOf(baud)) == 0 && ::tcsetattr(fd, TCSANOW, &settings) == 0;
}

class SerialSource : public ByteSource {
  public:
    SerialSource(const SourceAddress& address, SourceOptions options)
        : device_(address.path),
          baud_(address.baud),
          options_(std::move(options)),
          backoff_(options_.firstRetrySeconds, options_.lastRetrySeconds, options_.jitterSeed) {}

    ReadOutcome read(std::span<uint8_t> buffer, int waitMilliseconds) override {
        // A read into no room would look like the end of the data.
        if (buffer.empty()) return {};
        const Clock::time_point deadline =
            Clock::now() + std::chrono::milliseconds(std::max(waitMilliseconds, 0));
        for (;;) {
            // Checked on each pass: retryLater marks a `once` source ended on its first failure,
            // and the next pass returns Ended.
            if (ended_) return {ReadOutcome::Kind::Ended, 0};
            if (!line_.valid()) {
                // retryAt_ starts at the clock's epoch, so the first call opens at once; later
                // opens wait out the backoff delay.
                if (Clock::now() >= retryAt_) openLine();
                if (!line_.valid()) {
                    if (ended_) continue;
                    // Sleeps to the earlier of the deadline and the next retry.
                    sleepUntil(std::min(deadline, retryAt_));
                }
            } else if (waitReadable(line_.get(), deadline)) {
                const ssize_t count = ::read(line_.get(), buffer.data(), buffer.size());
                if (count > 0) {
                    // Data resets the backoff, so the next loss starts again from the first delay.
                    backoff_.reset();
                    return {ReadOutcome::Kind::Data, size_t(count)};
                }
                // A descriptor reported readable that reads zero bytes means the line hung up.
                if (count == 0)
                    lose("the line hung up");
                else if (errno == EAGAIN || errno == EINTR)
                    // Readable but nothing there: a moment's rest, never a spin.
                    sleepUntil(std::min(deadline, Clock::now() + std::chrono::milliseconds(10)));
                else
                    lose(errorText(errno));
            }
            if (Clock::now() >= deadline) return {};
        }
    }

    std::string description() const override {
        return "serial:" + device_ + ":" + std::to_string(baud_);
    }
    bool connected() const override { return line_.valid(); }

  private:
    void openLine() {
        // O_NOCTTY keeps the device from becoming the controlling terminal; O_NONBLOCK keeps open
        // from waiting on the modem lines.
        Descriptor line(::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        if (line.valid() && configureLine(line.get(), baud_)) {
            line_ = std::move(line);
            tell(options_, SourceEvent::Kind::Connected,
                 device_ + " at " + std::to_string(baud_) + " baud");
            return;
        }
        // errno comes from whichever of open, tcgetattr, the speed calls or tcsetattr failed;
        // ENOTTY means the path is not a terminal.
        const std::string why = errno == ENOTTY ? "not a serial line" : errorText(errno);
        tell(options_, SourceEvent::Kind::Failed, device_ + ": " + why);
        retryLater();
    }

    void lose(const std::string& why) {
        line_.reset();
        tell(options_, SourceEvent::Kind::Disconnected, device_ + ": " + why);
        retryLater();
    }

    void retryLater() {
        // With `once`, the first failure ends the source; otherwise retryAt_ pushes the next open
        // back by the growing delay.
        if (options_.once) ended_ = true;
        retryAt_ = Clock::now() + backoff_.next();
    }

    std::string device_;
    int baud_;
    SourceOptions options_;
    // Declared after options_, so the constructor's initializer reads options that are already
    // moved in.
    Backoff backoff_;
    Descriptor line_;
    Clock::time_point retryAt_{};
    bool ended_ = false;
};

}  // namespace

std::unique_ptr<ByteSource> makeSerialSource(const SourceAddress& address, SourceOptions options) {
    return std::make_unique<SerialSource>(address, std::move(options));
}

}  // namespace obsforge::stream
