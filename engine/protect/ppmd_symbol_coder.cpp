/*
 * Codes one symbol through the PPM model, with the encoder and decoder paths mirroring each other
 * step by step so that both narrow the coder by the same intervals and leave the same model state.
 * The first lookup uses the current context, through the binary path for a one-symbol context or
 * the list path otherwise. Each miss escapes to a shorter context that has untried symbols and
 * codes there with the tried symbols masked. Once a state is found, NextContext moves the model
 * on; an escape past the root is the end marker.
 */
#include "engine/protect/ppmd_model.h"

namespace orv::ppmd {
namespace {

// Indexed by prob >> 10 of a binary context after a miss, which is 0..15 while prob stays below
// kBinScale = 2^14; the entry becomes init_esc_.
constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

// The probability of a binary context's symbol moves by 1/128 of the rest towards each outcome.
unsigned ProbMean(unsigned prob) {
  // (prob + 32) >> 7, so prob 8192 gives 64.
  return (prob + (1u << (kPeriodBits - 2))) >> kPeriodBits;
}
uint16_t ProbAfterHit(unsigned prob) {
  // Moves towards kBinScale: 8192 becomes 8192 + 128 - 64 = 8256.
  return static_cast<uint16_t>(prob + kInterval - ProbMean(prob));
}
uint16_t ProbAfterMiss(unsigned prob) {
  // Moves towards zero: 8192 becomes 8192 - 64 = 8128.
  return static_cast<uint16_t>(prob - ProbMean(prob));
}

[[noreturn]] void Damaged() {
  throw PpmdError("PPMd: model state damaged");
}

}  // namespace

// The probability slot of a binary context: its symbol's frequency, the previous outcome and
// the size of the shorter context.
uint16_t& Model::BinSumm() {
  // The frequency picks the row (1..128 maps to 0..127), and the checks keep both indexes inside
  // the table and the name arrays before anything is read.
  const unsigned freq = Freq(OneState(min_context_));
  const unsigned suffix_stats = NumStats(Suffix(min_context_));
  if (freq == 0 || freq > 128 || suffix_stats == 0 || suffix_stats > 256) Damaged();
  return bin_summ_[freq - 1][prev_success_ + ns_to_bs_index_[suffix_stats - 1]];
}

// The escape estimate of the current context with num_masked_ of its symbols tried already.
SeeContext* Model::MakeEscFreq(uint32_t& esc_freq) {
  const int ns = NumStats(min_context_);
  // A context that holds all 256 symbols gets the fixed escape frequency 1 and the shared
  // dummy_see_, so its updates touch no real SEE slot.
  if (ns == 256) {
    esc_freq = 1;
    return &dummy_see_;
  }
  // diff is the count of symbols not tried yet. Column bits: 1 when diff is below the suffix's
  // extra symbols, 2 when the total is under 11 per symbol, and 4 when more are masked than left.
  // Example: ns 5, 2 masked, suffix 10, total 40 gives 1 + 2 + 0 = column 3.
  const int diff = ns - static_cast<int>(num_masked_);
  if (diff < 1) Damaged();
  const int suffix_stats = NumStats(Suffix(min_context_));
  SeeContext* see = &see_[ns_to_index_[diff - 1]][(diff < suffix_stats - ns) +
                                                  2 * (SummFreq(min_context_) < 11 * ns) +
                                                  4 * (static_cast<int>(num_masked_) > diff)];
  // Mean takes its share out of summ; an escape puts the whole coded total back.
  esc_freq = see->Mean();
  return see;
}

// Moves to the next shorter context that has a symbol not tried yet; false past the root.
bool Model::EscapeToSuffix() {
  for (unsigned steps = 0;; ++steps) {
    // The step limit stops a suffix cycle in damaged memory from looping forever.
    if (steps > kMaxModelOrder + 1) Damaged();
    ++order_fall_;
    min_context_ = Suffix(min_context_);
    if (min_context_ == 0) return false;
    // A suffix holds every symbol of its child, so equal counts mean that it has nothing untried.
    if (NumStats(min_context_) != num_masked_) return true;
  }
}

void Model::EncodeBinSymbol(RangeEncoder& rc, int symbol) {
  uint16_t& prob = BinSumm();
  const Ref s = OneState(min_context_);
  if (Symbol(s) == symbol) {
    // A hit takes [0, prob) of 2^14, and a miss takes the rest [prob, 2^14).
    rc.EncodeShift(0, prob, kTotBits);
    prob = ProbAfterHit(prob);
    found_state_ = s;
    // The frequency is capped at 128, the bound that BinSumm accepts.
    SetFreq(s, Freq(s) + (Freq(s) < 128));
    prev_success_ = 1;
    return;
  }
  rc.EncodeShift(prob, kBinScale - prob, kTotBits);
  prob = ProbAfterMiss(prob);
  // Read from the probability after the update.
  init_esc_ = kExpEscape[prob >> 10];
  num_masked_ = 1;
  Mask(Symbol(s));
  prev_success_ = 0;
  // Zero tells the caller's loop to escape.
  found_state_ = 0;
}

void Model::DecodeBinSymbol(RangeDecoder& rc) {
  uint16_t& prob = BinSumm();
  const Ref s = OneState(min_context_);
  // Comparing the threshold with prob picks the same branch that the encoder took.
  if (rc.GetThresholdShift(kTotBits) < prob) {
    rc.Decode(0, prob);
    prob = ProbAfterHit(prob);
    found_state_ = s;
    SetFreq(s, Freq(s) + (Freq(s) < 128));
    prev_success_ = 1;
    return;
  }
  rc.Decode(prob, kBinScale - prob);
  prob = ProbAfterMiss(prob);
  init_esc_ = kExpEscape[prob >> 10];
  num_masked_ = 1;
  Mask(Symbol(s));
  prev_success_ = 0;
  found_state_ = 0;
}

void Model::EncodeSymbol1(RangeEncoder& rc, int symbol) {
  const unsigned ns = NumStats(min_context_);
  if (ns == 0 || ns > 256) Damaged();
  const Ref stats = Stats(min_context_);
  const uint8_t* p = StateBytes(stats, ns);
  const unsigned total = SummFreq(min_context_);
  // The first state is handled on its own: it gains 4, and prev_success_ is set when it held more
  // than half of the total.
  if (p[0] == symbol) {
    const unsigned freq = p[1];
    rc.Encode(0, freq, total);
    prev_success_ = 2 * freq > total;
    found_state_ = stats;
    SetFreq(stats, freq + 4);
    SetSummFreq(min_context_, total + 4);
    // Rescale runs once a frequency passes kMaxFreq (124).
    if (freq + 4 > kMaxFreq) Rescale();
    return;
  }
  prev_success_ = 0;
  unsigned low = p[1];
  for (unsigned i = 1; i < ns; ++i) {
    const uint8_t* st = p + i * kStateSize;
    if (st[0] == symbol) {
      rc.Encode(low, st[1], total);
      return Update1(stats + i * kStateSize);
    }
    low += st[1];
  }
  // The escape takes whatever the symbols leave of the total; no room left means damage.
  if (low >= total) Damaged();
  rc.Encode(low, total - low, total);
  for (unsigned i = 0; i < ns; ++i) Mask(p[i * kStateSize]);
  num_masked_ = ns;
  found_state_ = 0;
}

void Model::DecodeSymbol1(RangeDecoder& rc) {
  const unsigned ns = NumStats(min_context_);
  if (ns == 0 || ns > 256) Damaged();
  const Ref stats = Stats(min_context_);
  const uint8_t* p = StateBytes(stats, ns);
  const unsigned total = SummFreq(min_context_);
  const uint32_t count = rc.GetThreshold(total);
  unsigned hi = p[1];
  if (count < hi) {
    rc.Decode(0, hi);
    prev_success_ = 2 * hi > total;
    found_state_ = stats;
    SetFreq(stats, hi + 4);
    SetSummFreq(min_context_, total + 4);
    if (hi + 4 > kMaxFreq) Rescale();
    return;
  }
  prev_success_ = 0;
  for (unsigned i = 1; i < ns; ++i) {
    const uint8_t* st = p + i * kStateSize;
    hi += st[1];
    // hi is the running sum, so state i owns [hi - freq, hi).
    if (hi > count) {
      rc.Decode(hi - st[1], st[1]);
      return Update1(stats + i * kStateSize);
    }
  }
  if (hi >= total) Damaged();
  rc.Decode(hi, total - hi);
  for (unsigned i = 0; i < ns; ++i) Mask(p[i * kStateSize]);
  num_masked_ = ns;
  found_state_ = 0;
}

// Only unmasked states count. After a hit the loop keeps summing the unmasked states after it,
// because the decoder needs the same full total. On a miss each unmasked state is masked on the
// way.
void Model::EncodeSymbol2(RangeEncoder& rc, int symbol) {
  uint32_t esc_freq;
  SeeContext* see = MakeEscFreq(esc_freq);
  const unsigned ns = NumStats(min_context_);
  if (ns == 0 || ns > 256) Damaged();
  const Ref stats = Stats(min_context_);
  const uint8_t* p = StateBytes(stats, ns);
  unsigned left = ns - num_masked_;  // the symbols not tried yet
  uint32_t sum = 0;
  for (unsigned i = 0; left != 0; ++i) {
    if (i == ns) Damaged();
    const unsigned cur = p[i * kStateSize];
    if (Masked(cur)) continue;
    --left;
    if (static_cast<int>(cur) == symbol) {
      const uint32_t low = sum;
      const unsigned found = i;
      sum += p[i * kStateSize + 1];
      while (left != 0) {
        if (++i == ns) Damaged();
        if (Masked(p[i * kStateSize])) continue;
        sum += p[i * kStateSize + 1];
        --left;
      }
      rc.Encode(low, p[found * kStateSize + 1], sum + esc_freq);
      see->Update();
      return Update2(stats + found * kStateSize);
    }
    sum += p[i * kStateSize + 1];
    Mask(cur);
  }
  rc.Encode(sum, esc_freq, sum + esc_freq);
  // The SEE sum grows by the whole total coded here.
  see->summ = static_cast<uint16_t>(see->summ + sum + esc_freq);
  num_masked_ = ns;
}

void Model::DecodeSymbol2(RangeDecoder& rc) {
  uint32_t esc_freq;
  SeeContext* see = MakeEscFreq(esc_freq);
  const unsigned ns = NumStats(min_context_);
  if (ns == 0 || ns > 256) Damaged();
  const Ref stats = Stats(min_context_);
  const uint8_t* p = StateBytes(stats, ns);
  const unsigned num = ns - num_masked_;
  // 256 is the most states that a context can hold.
  uint16_t unmasked[256];  // indexes of the states not tried yet
  uint32_t hi = 0;
  for (unsigned i = 0, k = 0; k < num; ++i) {
    if (i == ns) Damaged();
    if (Masked(p[i * kStateSize])) continue;
    hi += p[i * kStateSize + 1];
    unmasked[k++] = static_cast<uint16_t>(i);
  }
  const uint32_t total = hi + esc_freq;
  const uint32_t count = rc.GetThreshold(total);
  if (count < hi) {
    uint32_t acc = 0;
    unsigned k = 0;
    while ((acc += p[unmasked[k] * kStateSize + 1]) <= count) ++k;
    const uint8_t freq = p[unmasked[k] * kStateSize + 1];
    rc.Decode(acc - freq, freq);
    see->Update();
    return Update2(stats + unmasked[k] * kStateSize);
  }
  rc.Decode(hi, esc_freq);
  for (unsigned k = 0; k < num; ++k) Mask(p[unmasked[k] * kStateSize]);
  see->summ = static_cast<uint16_t>(see->summ + total);
  num_masked_ = ns;
}

void Model::EncodeSymbol(RangeEncoder& rc, int symbol) {
  if (NumStats(min_context_) != 1)
    EncodeSymbol1(rc, symbol);
  else
    EncodeBinSymbol(rc, symbol);
  // kEndOfData matches no state, so its symbol escapes through every context until it passes the
  // root.
  while (found_state_ == 0) {
    if (!EscapeToSuffix()) return;  // the end marker: an escape from the root
    EncodeSymbol2(rc, symbol);
  }
  NextContext();
}

int Model::DecodeSymbol(RangeDecoder& rc) {
  if (NumStats(min_context_) != 1)
    DecodeSymbol1(rc);
  else
    DecodeBinSymbol(rc);
  while (found_state_ == 0) {
    if (!EscapeToSuffix()) return kEndOfData;
    DecodeSymbol2(rc);
  }
  // Read before NextContext moves the model on.
  const int symbol = Symbol(found_state_);
  NextContext();
  return symbol;
}

}  // namespace orv::ppmd
