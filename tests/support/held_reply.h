#pragma once

#include <future>
#include <memory>

#include "test_control_plane.h"

// A request handler that holds its reply until release() is called (or 10 s pass), so that a
// test sees what the client does while a reply is on its way, however long that takes.
class HeldReply {
  public:
    HeldReply();
    TestControlPlane::Handler handler(TestControlPlane::Reply reply);
    void release() { gate_->set_value(); }

  private:
    std::shared_ptr<std::promise<void>> gate_;
    std::shared_future<void> opened_;
};
