/*
 * Hands out request handlers that wait on one shared gate.
 */
#include "held_reply.h"

#include <chrono>

HeldReply::HeldReply()
    : gate_(std::make_shared<std::promise<void>>()), opened_(gate_->get_future().share()) {}

TestControlPlane::Handler HeldReply::handler(TestControlPlane::Reply reply) {
    // Captures copies, so a handler stays usable after the HeldReply is gone.
    return [opened = opened_, reply](const TestControlPlane::Request&) {
        opened.wait_for(std::chrono::seconds(10));
        return reply;
    };
}
