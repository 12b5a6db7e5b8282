/*
 * Adapts the conversion engine to ConversionRunner: each runner owns one ConversionEngine and
 * forwards conversion, cancel and summary to it, so lastSummary points into that engine.
 */
#include "app/conversion_runner.h"
#include "engine/conversion_engine.h"

namespace obsforge {

namespace {

class EngineRunner : public ConversionRunner {
  public:
    int runConversion(ConversionSettings* settings) override {
        return engine_.runConversion(settings);
    }
    void requestCancel() override { engine_.requestCancel(); }
    const ConversionSummary* lastSummary() const override { return &engine_.summary(); }

  private:
    ConversionEngine engine_;
};

}  // namespace

std::unique_ptr<ConversionRunner> makeEngineRunner() {
    return std::make_unique<EngineRunner>();
}

}  // namespace obsforge
