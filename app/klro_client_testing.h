#pragma once

class KLROClient;
class SessionController;

// The client's session controller, for tests and benchmarks that read its state, wait for it
// to settle or point it elsewhere. The program itself reaches the controller only through
// KLROClient's operations.
SessionController& session_of(KLROClient& client);
