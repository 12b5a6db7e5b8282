#pragma once

#include <cstdint>

#include "receiver/message_base.h"

namespace obsforge {

// "[PVT1B]": the receiver's navigation solution; only the position is used.
class CVelaPVT1B : public CVelaMessageBase {
  public:
    static constexpr const char* kTag = "[PVT1B]";

    CVelaPVT1B() : CVelaMessageBase(kTag) {}
    bool SetMessage(const uint8_t* buffer, size_t length) override;

    bool IsPositionValid() const;
    double GetLatitude() const;   // degrees
    double GetLongitude() const;  // degrees
    double GetHeight() const;     // metres

    uint8_t solutionStatus = 0;
    double latitudeDeg = -999.9;
    double longitudeDeg = -999.9;
    float heightM = -999.9f;
    bool compactLayout = false;
    uint8_t navStatus = 0;
    int32_t latitudeRaw = 0;
    int32_t longitudeRaw = 0;
    uint8_t fineNibbles = 0;
    int32_t heightMm = 0;

  protected:
    explicit CVelaPVT1B(const char* tag) : CVelaMessageBase(tag) {}
    // Decodes the solution part; `cursor` is left after it.
    bool decodeSolution(const uint8_t* buffer, size_t length, ByteCursor& cursor, bool& isPvt2);

  private:
    bool decodeCompact(ByteCursor& cursor);
};

// "[PVT2B]": PVT1B with an appended block (not used).
class CVelaPVT2B : public CVelaPVT1B {
  public:
    static constexpr const char* kTag = "[PVT2B]";

    CVelaPVT2B() : CVelaPVT1B(kTag) {}
    bool SetMessage(const uint8_t* buffer, size_t length) override;
};

}  // namespace obsforge
