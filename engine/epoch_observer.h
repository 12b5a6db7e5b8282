#pragma once

// A listener that sees what a conversion reads and writes, for checks that run
// in the same pass (the quality check). The engine calls it from its worker
// thread; with no listener nothing changes.

#include "epoch/obs_epoch.h"
#include "receiver/ephem1b.h"

namespace obsforge {

// What the output pass works with, told before its first record.
struct OutputContext {
    int leapSeconds = 0;
    double interval = 0;                             // seconds; 0 when not settled
    bool positionKnown = false;                      // the marker position, else the first solution
    double latitude = 0, longitude = 0, height = 0;  // radians, metres
};

class EpochObserver {
  public:
    virtual ~EpochObserver() = default;
    // Every valid position solution of the scan pass (degrees, metres).
    virtual void positionSolution(double /*latitudeDeg*/, double /*longitudeDeg*/,
                                  double /*height*/) {}
    virtual void outputStarted(const OutputContext& /*context*/) {}
    // Every ephemeris the output pass decodes (all of them come before the epochs).
    virtual void ephemeris(const CVelaEPHEM1B& /*message*/) {}
    // Every epoch written, after the writers.
    virtual void epochWritten(const ObsEpoch& /*epoch*/) {}
};

// Passes everything on to a check with the quality check's operations; the
// engine stays free of the check itself.
template <typename Check>
class ForwardingObserver : public EpochObserver {
  public:
    explicit ForwardingObserver(Check& check) : check_(check) {}
    void positionSolution(double latitudeDeg, double longitudeDeg, double height) override {
        check_.addPositionSolution(latitudeDeg, longitudeDeg, height);
    }
    void outputStarted(const OutputContext& context) override {
        check_.setLeapSeconds(context.leapSeconds);
        if (context.interval > 0) check_.setInterval(context.interval);
        if (context.positionKnown)
            check_.setReceiverPosition({context.latitude, context.longitude, context.height});
    }
    void ephemeris(const CVelaEPHEM1B& message) override { check_.addEphemeris(message); }
    void epochWritten(const ObsEpoch& epoch) override { check_.addEpoch(epoch); }

  private:
    Check& check_;
};

}  // namespace obsforge
