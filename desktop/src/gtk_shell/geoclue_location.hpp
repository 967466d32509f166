#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/interfaces.hpp"

namespace velmora::gtk_shell {

// The location service over GeoClue 2 on the system bus, at city accuracy (about a
// kilometre). GeoClue's agent asks the user; its refusal arrives as access denied.
class GeoclueLocation final : public platform::LocationProvider {
public:
    GeoclueLocation() = default;
    GeoclueLocation(const GeoclueLocation&) = delete;
    GeoclueLocation& operator=(const GeoclueLocation&) = delete;
    ~GeoclueLocation() override;
    // GeoClue names the asking application by its desktop file: the bundle identifier.
    void set_desktop_id(std::string id) { desktop_id_ = std::move(id); }
    bool services_enabled() const override;
    void start(std::uint64_t id, std::function<void(platform::LocationReport)> answer) override;
    void finish(std::uint64_t id) override;

    struct Pending;

private:
    std::string desktop_id_;
    std::map<std::uint64_t, std::shared_ptr<Pending>> requests_;  // main thread only
};

}  // namespace velmora::gtk_shell
