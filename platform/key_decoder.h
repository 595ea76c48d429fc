// Turns the bytes a terminal sends into DOS key codes: plain bytes pass through,
// the escape sequences of cursor, editing and function keys become 0 followed by
// the PC scan code, and a lone Esc becomes 27 once nothing follows it in time.
// Pure: the caller hands in bytes with the time they came and gathers the codes;
// reading the terminal and keeping the codes is left to terminal_keys.
#pragma once

#include <cstdint>

namespace platform {

// How long an Esc waits for the rest of a sequence. A terminal sends a whole
// sequence in one write, so its bytes come together; a person cannot type Esc
// and another key this close.
constexpr uint32_t kEscapeWaitMs = 30;

// A sequence that runs longer than this without ending is dropped.
constexpr uint8_t kMaxSequenceBytes = 32;

// PC scan codes of the keys that have no character code.
constexpr uint8_t kScanF1 = 59;  // F1-F10 are 59-68
constexpr uint8_t kScanF11 = 133;
constexpr uint8_t kScanF12 = 134;
constexpr uint8_t kScanHome = 71;
constexpr uint8_t kScanUp = 72;
constexpr uint8_t kScanPageUp = 73;
constexpr uint8_t kScanLeft = 75;
constexpr uint8_t kScanRight = 77;
constexpr uint8_t kScanEnd = 79;
constexpr uint8_t kScanDown = 80;
constexpr uint8_t kScanPageDown = 81;
constexpr uint8_t kScanInsert = 82;
constexpr uint8_t kScanDelete = 83;

enum class KeyDecoderState : uint8_t {
  kGround,      // between keys
  kEscape,      // an Esc came
  kCsi,         // Esc [ and its parameters so far
  kCsiBracket,  // Esc [ [: the Linux console's F1-F5
  kSs3,         // Esc O and its parameters so far
};

struct KeyDecoder {
  KeyDecoderState state = KeyDecoderState::kGround;
  uint16_t first_param = 0;  // the sequence's first number, held at 9999 at most
  bool past_first = false;   // a ';' ended the first number
  bool unknown = false;      // a byte no key we know sends (private marker, intermediate)
  uint8_t length = 0;        // bytes of the sequence so far
  uint64_t last_byte_ms = 0;
};

// The codes one step gives, in order; a step never gives more than two.
struct DecodedKeys {
  uint8_t codes[2];
  int count = 0;
};

// Decodes one byte that came at `now_ms` and appends the codes it completes.
// A sequence still held from before `now_ms - kEscapeWaitMs` is settled first,
// as DecodeKeyWait would. A byte that cannot continue a sequence drops the
// sequence (a lone Esc gives 27) and is decoded afresh; so is an ordinary byte
// after Esc, which gives 27 and that byte. A whole sequence of no known key gives nothing.
void DecodeKeyByte(KeyDecoder& decoder, uint8_t byte, uint64_t now_ms, DecodedKeys& out);

// True while bytes are held for the rest of a sequence.
bool KeyDecoderHolding(const KeyDecoder& decoder);

// When the held bytes stop waiting: kEscapeWaitMs after the last of them.
uint64_t KeyDecoderDeadline(const KeyDecoder& decoder);

// Settles what is held once its wait has run out at `now_ms`: a lone Esc gives
// 27, a sequence cut off gives nothing. Before the deadline it does nothing.
void DecodeKeyWait(KeyDecoder& decoder, uint64_t now_ms, DecodedKeys& out);

// Input has ended: settles what is held at once, as DecodeKeyWait would.
void FinishKeyDecoder(KeyDecoder& decoder, DecodedKeys& out);

}  // namespace platform
