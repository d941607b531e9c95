#pragma once
// How much one file may make its reader decode. A damaged or hostile file can point many records
// at the same bytes (tracks whose sample tables overlap) or declare records that take no bytes at
// all; without a bound such a file of a few hundred kilobytes makes gigabytes of values. Every
// reader of a file draws on one budget, tied to the file's size: bytes handed to a decoder are
// counted each time they are decoded, and a record that carries values stands for at least one
// byte per value, whatever it took from the file. Real recordings decode each byte at most once
// (blackbox logs, whose densest fields pack several values into a byte, draw up to 1.4 bytes per
// byte of the file), so they stay well inside the budget.
//
//   DecodeBudget budget(file_size);
//   if (!budget.draw(sample.size())) { budget.report(kTarget, "3 of 9 samples"); stop, keep what was read }

#include <vantorix/platform/log.hpp>

#include <cstdint>
#include <string_view>

namespace korvel {

// The budget of a file of `size` bytes: kDecodeBudgetFactor x size + kDecodeBudgetFloor bytes (the
// floor lets a small file carry its fixed overhead: headers, a tree read twice).
inline constexpr std::uint64_t kDecodeBudgetFactor = 2;
inline constexpr std::uint64_t kDecodeBudgetFloor = std::uint64_t{1} << 20;

class DecodeBudget {
public:
    explicit DecodeBudget(std::uint64_t file_size)
        : size_(file_size),
          limit_(file_size > (UINT64_MAX - kDecodeBudgetFloor) / kDecodeBudgetFactor
                     ? UINT64_MAX
                     : file_size * kDecodeBudgetFactor + kDecodeBudgetFloor) {}

    // The budget of a compressed input, whose bytes stand for many more: `factor` x size + `floor`.
    static DecodeBudget scaled(std::uint64_t file_size, std::uint64_t factor, std::uint64_t floor) {
        DecodeBudget b(file_size);
        b.limit_ = factor == 0 || file_size <= (UINT64_MAX - floor) / factor ? file_size * factor + floor : UINT64_MAX;
        return b;
    }

    std::uint64_t file_size() const { return size_; }
    std::uint64_t limit() const { return limit_; }
    std::uint64_t spent() const { return spent_; }
    std::uint64_t left() const { return limit_ - spent_; }
    // True once a draw was refused: the reader stops and draws nothing more.
    bool exhausted() const { return exhausted_; }

    // Takes `bytes` from the budget. False when fewer are left (nothing is taken then, and the
    // budget counts as exhausted): the caller decodes nothing more of the file.
    bool draw(std::uint64_t bytes) {
        if (exhausted_ || bytes > limit_ - spent_) {
            exhausted_ = true;
            return false;
        }
        spent_ += bytes;
        return true;
    }

    // The one warning of an exhausted budget, written by the first call only: `dropped` says what
    // was left unread ("412 of 1,000 samples in 3 tracks"). Every reader words it the same.
    void report(std::string_view target, std::string_view dropped) {
        if (reported_) return;
        reported_ = true;
        VX_WARN(target,
                "The file's decode budget is spent ({} bytes decoded of {} allowed for its {} bytes): {} dropped; "
                "what was read before is kept",
                spent_, limit_, size_, dropped);
    }

private:
    std::uint64_t size_;
    std::uint64_t limit_;
    std::uint64_t spent_ = 0;
    bool exhausted_ = false;
    bool reported_ = false;
};

}  // namespace korvel
