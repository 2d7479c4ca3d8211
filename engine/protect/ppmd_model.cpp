#include "engine/protect/ppmd_model.h"

#include <algorithm>

namespace orv::ppmd {
namespace {

constexpr uint16_t kInitBinEsc[16] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x5FFB, 0x5545,
                                      0x63D1, 0x5D9D, 0x64A1, 0x5ABC, 0x6632, 0x6051,
                                      0x68F6, 0x549B, 0x6BCA, 0x3AB0};

// More than this many contexts on one suffix chain cannot happen in a sound model.
constexpr unsigned kMaxChain = kMaxModelOrder + 2;

[[noreturn]] void Damaged() {
  throw PpmdError("PPMd: model state damaged");
}

}  // namespace

Model::Model(uint32_t memory_bytes) : mem_(memory_bytes) {
  for (unsigned i = 0; i < 256; ++i) {
    ns_to_bs_index_[i] = static_cast<uint8_t>(i < 6 ? 2 * i : i < 50 ? 12 : 14);
    ns_to_index_[i] = static_cast<uint8_t>(i < 4    ? i
                                           : i < 12 ? 4 + ((i - 4) >> 1)
                                           : i < 44 ? 8 + ((i - 12) >> 2)
                                                    : 16 + ((i - 44) >> 3));
  }
  dummy_see_.shift = kPeriodBits;
}

void Model::Start(unsigned max_order) {
  if (max_order < kMinModelOrder || max_order > kMaxModelOrder)
    throw PpmdError("PPMd: unsupported model order");
  max_order_ = max_order;
  num_masked_ = 0;
  init_esc_ = 0;
  found_state_ = 0;
  RestartModel();
}

void Model::ClearMask() {
  esc_count_ = 1;
  std::fill(std::begin(char_mask_), std::end(char_mask_), 0);
}

Ref Model::NewPendingContext() {
  const Ref c = mem_.AllocContext();
  if (c == 0) return 0;
  SetNumStats(c, 0);
  SetSummFreq(c, 0);
  SetStats(c, 0);
  SetSuffix(c, 0);
  return c;
}

// A one-symbol context below suffix that state now leads to; its state is the caller's to set.
Ref Model::NewChildContext(Ref state, Ref suffix) {
  const Ref c = mem_.AllocContext();
  if (c == 0) return 0;
  SetNumStats(c, 1);
  SetSuffix(c, suffix);
  SetSuccessor(state, c);
  return c;
}

// The root holds every byte once; above it hangs a chain of contexts of zero bytes up to the
// order below the maximum, whose successor is the first pending context.
void Model::RestartModel() {
  mem_.Restart();
  const Ref root = mem_.AllocContext();
  SetNumStats(root, 256);
  SetSummFreq(root, 256 + 1);
  SetSuffix(root, 0);
  const Ref stats = mem_.AllocUnits(256 / 2);
  if (stats == 0) Damaged();
  SetStats(root, stats);
  for (unsigned i = 0; i < 256; ++i)
    StoreState(stats + i * kStateSize, {static_cast<uint8_t>(i), 1, 0});
  prev_success_ = 0;
  order_fall_ = 1;

  Ref c = root;
  Ref s = stats;
  for (unsigned i = 1;; ++i) {
    c = NewChildContext(s, c);
    if (c == 0) Damaged();
    if (i == max_order_) break;
    s = OneState(c);
    StoreState(s, {0, 1, 0});
  }
  SetNumStats(c, 0);
  SetSummFreq(c, 0);
  SetStats(c, 0);
  max_context_ = c;
  min_context_ = med_context_ = Suffix(c);

  for (unsigned i = 0; i < 128; ++i)
    for (unsigned k = 0; k < 16; ++k)
      bin_summ_[i][k] = static_cast<uint16_t>(kBinScale - kInitBinEsc[k] / (i + 2));
  for (unsigned i = 0; i < 43; ++i)
    for (auto& see : see_[i]) see.Init(4 * i + 10);
  ClearMask();
}

void Model::StoreState(Ref s, const StateValue& v) {
  SetSymbol(s, v.symbol);
  SetFreq(s, v.freq);
  SetSuccessor(s, v.successor);
}

void Model::SwapStates(Ref a, Ref b) {
  StateValue t = LoadState(a);
  StoreState(a, LoadState(b));
  StoreState(b, t);
}

Ref Model::FindState(Ref c, unsigned symbol) const {
  const Ref stats = Stats(c);
  const unsigned n = NumStats(c);
  const uint8_t* p = StateBytes(stats, n);
  for (unsigned i = 0; i < n; ++i)
    if (p[i * kStateSize] == symbol) return stats + i * kStateSize;
  Damaged();
}

// Builds the contexts that the found symbol leads to, from the pending context it points at:
// each shorter context whose state for the symbol still points at that pending context gets a
// new one-symbol context predicting the pending symbol. skip 0 includes the found state itself;
// 1 starts in the next shorter context (at suffix_state when the caller found it there already);
// 2 starts one context shorter still. False when memory runs out.
bool Model::MakeRoot(unsigned skip, Ref suffix_state) {
  Ref c = min_context_;
  const Ref up_branch = Successor(found_state_);
  const uint8_t symbol = Symbol(found_state_);
  Ref chain[kMaxChain];
  unsigned n = 0;
  auto push = [&](Ref s) {
    if (n == kMaxChain) Damaged();
    chain[n++] = s;
  };

  bool walk = true;
  if (skip == 0) {
    push(found_state_);
    walk = Suffix(c) != 0;
  } else if (skip == 2) {
    c = Suffix(c);
  }
  if (walk) {
    Ref s = suffix_state;
    if (s != 0) c = Suffix(c);
    for (;;) {
      if (s == 0) {
        c = Suffix(c);
        s = NumStats(c) != 1 ? FindState(c, symbol) : OneState(c);
      }
      if (Successor(s) != up_branch) {
        c = Successor(s);
        break;
      }
      push(s);
      if (Suffix(c) == 0) break;
      s = 0;
    }
  }

  const Ref up_state = OneState(up_branch);
  const uint8_t up_symbol = Symbol(up_state);
  if (NumStats(c) != 1) {
    const Ref s = FindState(c, up_symbol);
    const uint32_t cf = Freq(s) - 1u;
    const uint32_t s0 = SummFreq(c) - uint32_t{NumStats(c)} - cf;
    if (2 * cf > s0 && s0 == 0) Damaged();
    SetFreq(up_state, 1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((2 * cf + 3 * s0 - 1) / (2 * s0))));
  } else {
    SetFreq(up_state, Freq(OneState(c)));
  }
  const StateValue up = LoadState(up_state);
  while (n != 0) {
    c = NewChildContext(chain[--n], c);
    if (c == 0) return false;
    StoreState(OneState(c), up);
  }
  if (order_fall_ == 0) {
    SetNumStats(up_branch, 1);
    SetSuffix(up_branch, c);
  }
  return true;
}

void Model::UpdateModel() {
  const StateValue fs = LoadState(found_state_);

  // The shorter context learns the symbol too.
  Ref suffix_state = 0;
  if (fs.freq < kMaxFreq / 4 && Suffix(min_context_) != 0) {
    const Ref c = Suffix(min_context_);
    if (NumStats(c) != 1) {
      suffix_state = Stats(c);
      if (Symbol(suffix_state) != fs.symbol) {
        suffix_state = FindState(c, fs.symbol);
        if (Freq(suffix_state) >= Freq(suffix_state - kStateSize)) {
          SwapStates(suffix_state, suffix_state - kStateSize);
          suffix_state -= kStateSize;
        }
      }
      if (Freq(suffix_state) < 7 * kMaxFreq / 8) {
        SetFreq(suffix_state, Freq(suffix_state) + 2);
        SetSummFreq(c, SummFreq(c) + 2);
      }
    } else {
      suffix_state = OneState(c);
      if (Freq(suffix_state) < 32) SetFreq(suffix_state, Freq(suffix_state) + 1);
    }
  }

  auto restart = [this] {
    RestartModel();
    esc_count_ = 0;
  };

  Ref successor;
  unsigned skip = 0;
  if (order_fall_ == 0) {
    if (!MakeRoot(2, 0)) return restart();
    min_context_ = med_context_ = fs.successor;
    return;
  }
  if (--order_fall_ == 0) {
    successor = fs.successor;
    skip = 1;
  } else {
    successor = NewPendingContext();
    if (successor == 0) return restart();
  }
  if (NumStats(max_context_) == 0) {
    SetSymbol(OneState(max_context_), fs.symbol);
    SetSuccessor(OneState(max_context_), successor);
  }

  // Add the symbol to every context tried before the one it was found in.
  const unsigned ns = NumStats(min_context_);
  const uint32_t s0 = SummFreq(min_context_) - ns - (fs.freq - 1u);
  unsigned steps = 0;
  for (Ref c = med_context_; c != min_context_; c = Suffix(c)) {
    if (++steps > kMaxChain) Damaged();
    const unsigned ns1 = NumStats(c);
    if (ns1 == 0 || ns1 >= 256) Damaged();
    if (ns1 != 1) {
      if ((ns1 & 1) == 0) {
        const Ref grown = mem_.ExpandUnits(Stats(c), ns1 >> 1);
        if (grown == 0) return restart();
        SetStats(c, grown);
      }
      SetSummFreq(c,
                  SummFreq(c) + (2 * ns1 < ns) + 2 * ((4 * ns1 <= ns) & (SummFreq(c) <= 8 * ns1)));
    } else {
      const Ref s = mem_.AllocUnits(1);
      if (s == 0) return restart();
      StoreState(s, LoadState(OneState(c)));
      SetStats(c, s);
      const unsigned freq = Freq(s);
      SetFreq(s, freq < kMaxFreq / 4 - 1 ? freq * 2 : kMaxFreq - 4);
      SetSummFreq(c, Freq(s) + init_esc_ + (ns > 3));
    }
    uint32_t cf = 2 * uint32_t{fs.freq} * (SummFreq(c) + 6u);
    const uint32_t sf = s0 + SummFreq(c);
    if (cf < 6 * sf) {
      cf = 1 + (cf > sf) + (cf >= 4 * sf);
      SetSummFreq(c, SummFreq(c) + 3);
    } else {
      cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
      SetSummFreq(c, SummFreq(c) + cf);
    }
    StoreState(Stats(c) + ns1 * kStateSize, {fs.symbol, static_cast<uint8_t>(cf), successor});
    SetNumStats(c, ns1 + 1);
  }

  if (fs.successor != 0) {
    if (NumStats(fs.successor) == 0 && !MakeRoot(skip, suffix_state)) return restart();
    min_context_ = Successor(found_state_);
  } else {
    SetSuccessor(found_state_, successor);
    ++order_fall_;
  }
  med_context_ = min_context_;
  max_context_ = successor;
}

// Halves the frequencies of the current context (keeping them sorted, the found symbol first)
// and drops the symbols whose frequency reaches 0.
void Model::Rescale() {
  const Ref stats = Stats(min_context_);
  const unsigned old_ns = NumStats(min_context_);
  if (old_ns < 2 || old_ns > 256) Damaged();
  Ref s = found_state_;
  if (s < stats || s >= stats + old_ns * kStateSize || (s - stats) % kStateSize != 0) Damaged();
  for (; s != stats; s -= kStateSize) SwapStates(s, s - kStateSize);

  int esc_freq = SummFreq(min_context_) - Freq(s);
  const unsigned adder = order_fall_ != 0;
  SetFreq(s, (Freq(s) + 4 + adder) >> 1);
  unsigned sum_freq = Freq(s);
  for (unsigned i = 1; i < old_ns; ++i) {
    s += kStateSize;
    esc_freq -= Freq(s);
    SetFreq(s, (Freq(s) + adder) >> 1);
    sum_freq += Freq(s);
    if (Freq(s) > Freq(s - kStateSize)) {
      const StateValue t = LoadState(s);
      Ref s1 = s;
      do {
        StoreState(s1, LoadState(s1 - kStateSize));
        s1 -= kStateSize;
      } while (s1 != stats && t.freq > Freq(s1 - kStateSize));
      StoreState(s1, t);
    }
  }

  unsigned ns = old_ns;
  if (Freq(s) == 0) {
    unsigned removed = 0;
    do {
      ++removed;
      s -= kStateSize;
    } while (Freq(s) == 0);
    esc_freq += static_cast<int>(removed);
    ns -= removed;
    SetNumStats(min_context_, ns);
    if (ns == 1) {
      StateValue t = LoadState(stats);
      do {
        t.freq = static_cast<uint8_t>(t.freq - (t.freq >> 1));
        esc_freq >>= 1;
      } while (esc_freq > 1);
      mem_.FreeUnits(stats, (old_ns + 1) >> 1);
      found_state_ = OneState(min_context_);
      StoreState(found_state_, t);
      return;
    }
  }
  esc_freq -= esc_freq >> 1;
  SetSummFreq(min_context_, sum_freq + static_cast<unsigned>(esc_freq));
  const unsigned n0 = (old_ns + 1) >> 1;
  const unsigned n1 = (ns + 1) >> 1;
  if (n0 != n1) SetStats(min_context_, mem_.ShrinkUnits(stats, n0, n1));
  found_state_ = Stats(min_context_);
}

// After a symbol: follow its successor when it is a built context at the full order, otherwise
// let the model learn the symbol.
void Model::NextContext() {
  if (order_fall_ == 0) {
    const Ref c = Successor(found_state_);
    if (NumStats(c) != 0) {
      min_context_ = med_context_ = c;
      return;
    }
  }
  UpdateModel();
  if (esc_count_ == 0) ClearMask();
}

// Found further down the list of the first context tried: keep the list sorted by frequency.
void Model::Update1(Ref s) {
  found_state_ = s;
  SetFreq(s, Freq(s) + 4);
  SetSummFreq(min_context_, SummFreq(min_context_) + 4);
  if (Freq(s) > Freq(s - kStateSize)) {
    SwapStates(s, s - kStateSize);
    found_state_ = s - kStateSize;
    if (Freq(found_state_) > kMaxFreq) Rescale();
  }
}

// Found after one or more escapes.
void Model::Update2(Ref s) {
  found_state_ = s;
  SetFreq(s, Freq(s) + 4);
  SetSummFreq(min_context_, SummFreq(min_context_) + 4);
  if (Freq(s) > kMaxFreq) Rescale();
  ++esc_count_;
}

}  // namespace orv::ppmd
