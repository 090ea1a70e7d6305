/*
 * Moves bytes over a pipe with overlapped calls, so that a timer or shut() can cut each wait
 * short. receive() and send() follow one pattern: check shut_, reset done_, start the operation,
 * and let finish() wait if it is pending. They share the one event done_, so two operations must
 * not run at the same time. shut_ is a manual-reset event that nothing resets, which is why a
 * stream once shut stays shut.
 */
#include "tunnel/pipe_stream.h"

#include <algorithm>

namespace {

constexpr DWORD CHUNK = 4096;

bool peer_gone(DWORD error) {
    return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED ||
           error == ERROR_NO_DATA;
}

}  // namespace

PipeStream::PipeStream(HANDLE pipe)
    : pipe_(pipe),
      done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      shut_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

PipeStream::~PipeStream() {
    CloseHandle(pipe_);
    CloseHandle(done_);
    CloseHandle(shut_);
}

void PipeStream::shut() {
    SetEvent(shut_);
}

bool PipeStream::finish(OVERLAPPED& operation, DWORD timeout_ms, DWORD& moved, Got& status) {
    // When both events are set the lower index is reported, so with done_ first an operation that
    // ended just as shut() was called still counts as done.
    const HANDLE waits[2] = {done_, shut_};
    const DWORD woken = WaitForMultipleObjects(2, waits, FALSE, timeout_ms);
    if (woken != WAIT_OBJECT_0) {
        // The cancel is only a request. GetOverlappedResult must then wait for the real end,
        // because until then the system may write to the OVERLAPPED and the buffer, which live in
        // the caller's frame.
        CancelIoEx(pipe_, &operation);
        status = woken == WAIT_TIMEOUT ? Got::TimedOut : Got::Failed;
    }
    // After a cancel the operation may still have ended with its bytes.
    if (GetOverlappedResult(pipe_, &operation, &moved, TRUE)) return true;
    const DWORD error = GetLastError();
    // After the cancel above, an aborted operation keeps the TimedOut or Failed already set.
    if (error != ERROR_OPERATION_ABORTED) status = peer_gone(error) ? Got::Closed : Got::Failed;
    return false;
}

ServiceStream::Got PipeStream::receive(std::string& buffer, int timeout_ms) {
    const ULONGLONG start = GetTickCount64();
    char chunk[CHUNK];
    while (true) {
        if (WaitForSingleObject(shut_, 0) == WAIT_OBJECT_0) return Got::Failed;
        const ULONGLONG spent = GetTickCount64() - start;
        // The limit covers the whole call, empty writes included: with 1000 ms asked and 300
        // spent, the next wait is 700. A timeout of 0 ends here without a read.
        if (timeout_ms >= 0 && spent >= static_cast<ULONGLONG>(timeout_ms)) return Got::TimedOut;
        const DWORD wait = timeout_ms < 0
                               ? INFINITE
                               : static_cast<DWORD>(static_cast<ULONGLONG>(timeout_ms) - spent);
        OVERLAPPED operation{};
        operation.hEvent = done_;
        ResetEvent(done_);
        DWORD got = 0;
        Got status = Got::Bytes;
        if (!ReadFile(pipe_, chunk, CHUNK, &got, &operation)) {
            const DWORD error = GetLastError();
            if (error != ERROR_IO_PENDING) return peer_gone(error) ? Got::Closed : Got::Failed;
            if (!finish(operation, wait, got, status)) return status;
        }
        // A write of no bytes reads as none: the wait goes on.
        if (got == 0) continue;
        buffer.append(chunk, got);
        return Got::Bytes;
    }
}

bool PipeStream::send(std::string_view text) {
    size_t done = 0;
    while (done < text.size()) {
        if (WaitForSingleObject(shut_, 0) == WAIT_OBJECT_0) return false;
        OVERLAPPED operation{};
        operation.hEvent = done_;
        ResetEvent(done_);
        // 150000 bytes go out as 65536, 65536 and 18928 when each write moves all it is given;
        // each write has its own SEND_TIMEOUT_MS.
        const DWORD size = static_cast<DWORD>(std::min<size_t>(text.size() - done, 65536));
        DWORD sent = 0;
        Got status = Got::Bytes;
        if (!WriteFile(pipe_, text.data() + done, size, &sent, &operation)) {
            if (GetLastError() != ERROR_IO_PENDING) return false;
            if (!finish(operation, SEND_TIMEOUT_MS, sent, status)) return false;
        }
        if (sent == 0) return false;
        done += sent;
    }
    return true;
}

bool PipeStream::went_stale() {
    DWORD waiting = 0;
    if (!PeekNamedPipe(pipe_, nullptr, 0, nullptr, &waiting, nullptr)) return true;
    return waiting > 0;
}
