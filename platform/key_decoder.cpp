/*
 * Decodes terminal key bytes one at a time into DOS key codes, with all state kept in the caller's
 * KeyDecoder. DecodeKeyByte first settles a sequence whose wait has run out, then offers the byte
 * to TakeSequenceByte while one is held; otherwise an Esc starts a sequence and any other byte
 * passes straight out. After Esc, a '[' or 'O' moves to the CSI or SS3 state, where parameters
 * gather until a final byte reaches EndSequence, which gives 0 and the scan code. Settle gives a
 * lone held Esc as 27 and drops a longer unfinished sequence.
 */
#include "platform/key_decoder.h"

#include <cassert>

namespace platform {
namespace {

constexpr uint8_t kEsc = 0x1B;

// What a sequence that ends in a letter means, after Esc [ (with no number or 1,
// and any modifiers) or after Esc O: the cursor keys, Home and End, F1-F4.
uint8_t LetterKey(uint8_t final_byte) {
  switch (final_byte) {
    case 'A':
      return kScanUp;
    case 'B':
      return kScanDown;
    case 'C':
      return kScanRight;
    case 'D':
      return kScanLeft;
    case 'H':
      return kScanHome;
    case 'F':
      return kScanEnd;
    case 'P':
      return kScanF1;
    case 'Q':
      return kScanF1 + 1;
    case 'R':
      return kScanF1 + 2;
    case 'S':
      return kScanF1 + 3;
    default:
      return 0;
  }
}

// What Esc [ number ~ means (rxvt also ends shifted keys with $, ^ or @).
uint8_t NumberedKey(uint16_t number) {
  switch (number) {
    case 1:
      return kScanHome;
    case 2:
      return kScanInsert;
    case 3:
      return kScanDelete;
    case 4:
      return kScanEnd;
    case 5:
      return kScanPageUp;
    case 6:
      return kScanPageDown;
    case 7:
      return kScanHome;
    case 8:
      return kScanEnd;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      // Esc [ 13 ~ gives 59 + 2 = 61, F3.
      return uint8_t(kScanF1 + (number - 11));  // F1-F5
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      // Esc [ 17 ~ gives 59 + 5 = 64, F6. Numbers 16 and 22 fall to the default and give nothing.
      return uint8_t(kScanF1 + 5 + (number - 17));  // F6-F10
    case 23:
      return kScanF11;
    case 24:
      return kScanF12;
    default:
      return 0;
  }
}

void Put(DecodedKeys& out, uint8_t code) {
  // One step gives at most two codes: a settled Esc and a passed byte, or 0 and a scan code.
  assert(out.count < 2);
  out.codes[out.count++] = code;
}

void StartSequence(KeyDecoder& d, uint64_t now_ms) {
  d.state = KeyDecoderState::kEscape;
  d.first_param = 0;
  d.past_first = false;
  d.unknown = false;
  d.length = 1;
  d.last_byte_ms = now_ms;
}

// Ends a sequence: `scan` 0 means no key we know, which gives nothing.
void EndSequence(KeyDecoder& d, uint8_t scan, DecodedKeys& out) {
  d.state = KeyDecoderState::kGround;
  if (scan != 0 && !d.unknown) {
    Put(out, 0);
    Put(out, scan);
  }
}

void Settle(KeyDecoder& d, DecodedKeys& out) {
  if (d.state == KeyDecoderState::kEscape) Put(out, kEsc);
  d.state = KeyDecoderState::kGround;
}

// Numbers and separators inside Esc [ or Esc O.
void TakeParameter(KeyDecoder& d, uint8_t byte) {
  if (byte >= '0' && byte <= '9') {
    // Only the first number is kept, so a modifier after ';' (Esc [ 1 ; 5 A) still gives the plain
    // key.
    if (!d.past_first) {
      uint16_t v = uint16_t(d.first_param * 10 + (byte - '0'));
      d.first_param = v > 9999 ? 9999 : v;
    }
  } else if (byte == ';' || byte == ':') {
    d.past_first = true;
  } else {
    // The sequence is still read to its end, but EndSequence then gives nothing for it.
    d.unknown = true;  // private markers < = > ?
  }
}

bool IsParameter(uint8_t byte) {
  return byte >= 0x30 && byte <= 0x3F;
}
bool IsIntermediate(uint8_t byte) {
  return byte >= 0x20 && byte <= 0x2F;
}
bool IsFinal(uint8_t byte) {
  return byte >= 0x40 && byte <= 0x7E;
}

// One byte while a sequence is held; false when it cannot continue the
// sequence, which is then dropped and the byte left to be decoded afresh.
bool TakeSequenceByte(KeyDecoder& d, uint8_t byte, uint64_t now_ms, DecodedKeys& out) {
  if (d.state == KeyDecoderState::kEscape) {
    if (byte == '[') {
      d.state = KeyDecoderState::kCsi;
    } else if (byte == 'O') {
      d.state = KeyDecoderState::kSs3;
    } else {
      Settle(d, out);
      return false;
    }
    d.length++;
    d.last_byte_ms = now_ms;
    return true;
  }
  // After kMaxSequenceBytes held bytes the sequence is dropped with no code, and this byte is
  // decoded afresh.
  if (d.length >= kMaxSequenceBytes) {
    d.state = KeyDecoderState::kGround;
    return false;
  }
  d.length++;
  d.last_byte_ms = now_ms;
  switch (d.state) {
    case KeyDecoderState::kCsi:
      // A length of 3 means this '[' came right after Esc [. This is the Linux console form, where
      // Esc [ [ A gives F1 (59).
      if (byte == '[' && d.length == 3) {
        d.state = KeyDecoderState::kCsiBracket;
      } else if (IsParameter(byte)) {
        TakeParameter(d, byte);
      } else if (byte == '~' || byte == '$' || byte == '^' || byte == '@') {
        EndSequence(d, NumberedKey(d.first_param), out);
      } else if (IsFinal(byte)) {
        // Esc [ A and Esc [ 1 A map through LetterKey, but Esc [ 2 A has no meaning here and gives
        // nothing.
        bool plain = d.first_param <= 1;
        EndSequence(d, plain ? LetterKey(byte) : 0, out);
      } else if (IsIntermediate(byte)) {
        d.unknown = true;
      } else {
        d.state = KeyDecoderState::kGround;
        return false;
      }
      return true;
    case KeyDecoderState::kCsiBracket:
      if (byte >= 'A' && byte <= 'E') {
        EndSequence(d, uint8_t(kScanF1 + (byte - 'A')), out);
      } else if (IsFinal(byte)) {
        EndSequence(d, 0, out);
      } else {
        d.state = KeyDecoderState::kGround;
        return false;
      }
      return true;
    case KeyDecoderState::kSs3:
      if (IsParameter(byte)) {
        TakeParameter(d, byte);
      } else if (IsFinal(byte)) {
        EndSequence(d, LetterKey(byte), out);
      } else {
        d.state = KeyDecoderState::kGround;
        return false;
      }
      return true;
    default:
      assert(false);
      return false;
  }
}

}  // namespace

bool KeyDecoderHolding(const KeyDecoder& decoder) {
  return decoder.state != KeyDecoderState::kGround;
}

uint64_t KeyDecoderDeadline(const KeyDecoder& decoder) {
  // For example, a last byte at 1000 ms makes the deadline 1030 ms.
  return decoder.last_byte_ms + kEscapeWaitMs;
}

void DecodeKeyWait(KeyDecoder& decoder, uint64_t now_ms, DecodedKeys& out) {
  if (KeyDecoderHolding(decoder) && now_ms >= KeyDecoderDeadline(decoder)) Settle(decoder, out);
}

void FinishKeyDecoder(KeyDecoder& decoder, DecodedKeys& out) {
  Settle(decoder, out);
}

void DecodeKeyByte(KeyDecoder& decoder, uint8_t byte, uint64_t now_ms, DecodedKeys& out) {
  // Settling first keeps an Esc that came more than kEscapeWaitMs ago from joining this byte into
  // a sequence.
  DecodeKeyWait(decoder, now_ms, out);
  // When TakeSequenceByte declines the byte, it has already dropped or settled the sequence, so
  // the byte falls through and is decoded as if nothing were held.
  if (KeyDecoderHolding(decoder) && TakeSequenceByte(decoder, byte, now_ms, out)) return;
  if (byte == kEsc) {
    StartSequence(decoder, now_ms);
  } else {
    Put(out, byte);
  }
}

}  // namespace platform
