#pragma once

#include <windows.h>

#include <string_view>

#include "tunnel/service_stream.h"

// One end of a named pipe, opened for overlapped I/O, as a ServiceStream. Owns the handle. A send
// waits at most SEND_TIMEOUT_MS for a peer that does not read. shut() may be called from any
// thread: it ends the wait of a receive or send at once and fails every later one.
class PipeStream : public ServiceStream {
  public:
    static constexpr DWORD SEND_TIMEOUT_MS = 5000;

    explicit PipeStream(HANDLE pipe);
    ~PipeStream() override;
    PipeStream(const PipeStream&) = delete;
    PipeStream& operator=(const PipeStream&) = delete;

    Got receive(std::string& buffer, int timeout_ms) override;
    bool send(std::string_view text) override;
    bool went_stale() override;
    void shut();

    HANDLE handle() const { return pipe_; }

  private:
    // Waits for the overlapped operation to end, at most timeout_ms (INFINITE: no bound); on a
    // time-out or a shut() cancels it. The bytes moved, or nothing with why in status.
    bool finish(OVERLAPPED& operation, DWORD timeout_ms, DWORD& moved, Got& status);

    HANDLE pipe_;
    HANDLE done_;
    HANDLE shut_;
};
