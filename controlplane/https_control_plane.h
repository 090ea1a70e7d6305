#pragma once

#include "controlplane/control_plane.h"

// The control plane over HTTPS: every call goes through api_request to the base URLs of its
// configuration, tried in order, trusting its CA bundle.
class HttpsControlPlane : public ControlPlane {
  public:
    explicit HttpsControlPlane(PlaneConfig config) : config_(std::move(config)) {}

    ApiReply login(const std::string& user, const std::string& password) override;
    ApiReply register_account(const std::string& user, const std::string& email,
                              const std::string& password) override;
    StreamedReply providers(const BodyReader& reader, const std::string& etag) override;
    ApiReply user_stats(const std::string& token) override;
    ApiReply heartbeat(const std::string& token) override;
    ApiReply request_session(const std::string& token, const std::string& provider_id) override;
    ApiReply quick_connect(const std::string& token) override;
    ApiReply end_session(const std::string& token, const std::string& session_id) override;
    void end_all_sessions(const std::string& token) override;

  private:
    const PlaneConfig config_;
};
