#include "output/interrupt_cleanup.hpp"

#include <climits>
#include <csignal>
#include <cstring>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>

namespace kalvo::io {

namespace {

// A signal handler may only read memory that is already there and call
// async-signal-safe functions: the paths are kept as fixed arrays, each slot
// published by its state.
enum SlotState : int { freeSlot = 0, fillingSlot = 1, readySlot = 2 };

struct Slot {
    std::atomic<int> state{freeSlot};
    char file[PATH_MAX]{};
    char folder[PATH_MAX]{};
};

constexpr std::size_t slotCount = 8;
std::array<Slot, slotCount> slots;
std::atomic<std::size_t> nextSlot{0};
std::atomic<bool> installed{false};

constexpr std::array<int, 3> interruptSignals{SIGINT, SIGTERM, SIGHUP};

extern "C" void onInterrupt(int signal) {
    const int savedErrno = errno;
    for (Slot& slot : slots) {
        if (slot.state.load(std::memory_order_acquire) != readySlot) continue;
        ::unlink(slot.file);
        // Fails, as it should, while another run's file is in the folder.
        if (slot.folder[0] != '\0') ::rmdir(slot.folder);
    }
    // The default action, so that the caller sees the run ended by the
    // signal. The signal is blocked while this handler runs and arrives as
    // soon as it returns.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    ::raise(signal);
    errno = savedErrno;
}

bool copyPath(char (&target)[PATH_MAX], const std::filesystem::path& path) {
    const std::string& text = path.native();
    if (text.size() >= PATH_MAX) return false;
    std::memcpy(target, text.c_str(), text.size() + 1);
    return true;
}

} // namespace

void removeTemporaryFilesOnInterrupt() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const int signal : interruptSignals) {
            struct sigaction previous {};
            if (::sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
            struct sigaction action {};
            action.sa_handler = onInterrupt;
            sigemptyset(&action.sa_mask);
            // Further interrupts wait until the files are gone.
            for (const int other : interruptSignals) sigaddset(&action.sa_mask, other);
            action.sa_flags = 0;
            ::sigaction(signal, &action, nullptr);
        }
        installed.store(true, std::memory_order_release);
    });
}

TemporaryFileRegistration::TemporaryFileRegistration(const std::filesystem::path& file,
                                                     const std::filesystem::path& folder) {
    if (!installed.load(std::memory_order_acquire)) return;
    // The slot used longest ago first, so that a handler still reading a slot
    // that was just freed does not see it refilled.
    for (std::size_t k = 0; k < slotCount; ++k) {
        const std::size_t s = nextSlot.fetch_add(1, std::memory_order_relaxed) % slotCount;
        int expected = freeSlot;
        if (!slots[s].state.compare_exchange_strong(expected, fillingSlot, std::memory_order_acquire)) continue;
        if (!copyPath(slots[s].file, file) || !copyPath(slots[s].folder, folder)) {
            slots[s].state.store(freeSlot, std::memory_order_release);
            return;
        }
        slots[s].state.store(readySlot, std::memory_order_release);
        slot_ = static_cast<int>(s);
        return;
    }
}

TemporaryFileRegistration::~TemporaryFileRegistration() { release(); }

void TemporaryFileRegistration::release() noexcept {
    if (slot_ < 0) return;
    slots[static_cast<std::size_t>(slot_)].state.store(freeSlot, std::memory_order_release);
    slot_ = -1;
}

} // namespace kalvo::io
