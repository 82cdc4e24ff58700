// Command codes of the unit's protocol and the fixed payloads that go with them.
#pragma once

#include <cstdint>

namespace ox::protocol {

namespace cmd {
inline constexpr std::uint8_t kReboot = 0x42;       // 'B' restart from EEPROM, no answer
inline constexpr std::uint8_t kGetConst = 0x43;     // 'C' -> 0x43 + TEEConstThread
inline constexpr std::uint8_t kPutConst = 0x63;     // 'c' TEEConstThread -> ack
inline constexpr std::uint8_t kConfig = 0x46;       // 'F' TConfigData -> ack
inline constexpr std::uint8_t kVersion = 0x48;      // 'H' -> 0x48 + version text
inline constexpr std::uint8_t kGetLimits = 0x4C;    // 'L' -> 0x4C + TLimitsData
inline constexpr std::uint8_t kPutLimits = 0x6C;    // 'l' TLimitsData, no answer
inline constexpr std::uint8_t kGetOptions = 0x50;   // 'P' -> 0x50 + option byte
inline constexpr std::uint8_t kPutOptions = 0x70;   // 'p' option byte, no answer
inline constexpr std::uint8_t kMode = 0x4D;         // 'M' from the PC: channel mode
inline constexpr std::uint8_t kMeasurement = 0x4D;  // 'M' from the unit: TMeasData
inline constexpr std::uint8_t kShort = 0x53;        // 'S' short / release a channel
inline constexpr std::uint8_t kValue = 0x56;        // 'V' output byte + Single
inline constexpr std::uint8_t kPutPage = 0x54;      // 'T' page number + 100 bytes -> ack
inline constexpr std::uint8_t kGetPage = 0x74;      // 't' page number -> 0x74 + 100 bytes
inline constexpr std::uint8_t kSave = 0x73;         // 's' save to EEPROM -> ack when written
inline constexpr std::uint8_t kAck = 0x80;          // the unit's acknowledgement frame
}  // namespace cmd

// Payload of the library's save request; the unit ignores it.
inline constexpr std::uint8_t kLibrarySavePayload[2] = {0x55, 0xAA};

// Version reply: four-character prefix then the version, eight characters in all.
inline constexpr int kVersionTextLength = 8;
inline constexpr int kVersionPrefixLength = 4;

}  // namespace ox::protocol
