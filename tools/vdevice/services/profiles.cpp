// SPDX-License-Identifier: LGPL-2.1-or-later
#include "services/profiles.h"

#include <algorithm>

#include "plist_codec.h"
#include "services/plist_stream.h"

namespace lumafex_vdevice {

using plist::Value;

std::vector<ConfigurationProfile> ProfileStore::configuration() {
  std::lock_guard<std::mutex> lock(mutex_);
  return configuration_;
}

bool ProfileStore::install_configuration(Value payload) {
  const std::string *identifier = payload.find_string("PayloadIdentifier");
  if (!identifier || identifier->empty())
    return false;
  std::string id = *identifier;
  std::lock_guard<std::mutex> lock(mutex_);
  configuration_.erase(
      std::remove_if(configuration_.begin(), configuration_.end(),
                     [&](const ConfigurationProfile &profile) {
                       return profile.identifier == id;
                     }),
      configuration_.end());
  configuration_.push_back(ConfigurationProfile{id, std::move(payload)});
  return true;
}

bool ProfileStore::remove_configuration(const std::string &identifier) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto before = configuration_.size();
  configuration_.erase(
      std::remove_if(configuration_.begin(), configuration_.end(),
                     [&](const ConfigurationProfile &profile) {
                       return profile.identifier == identifier;
                     }),
      configuration_.end());
  return configuration_.size() != before;
}

std::vector<std::string> ProfileStore::provisioning() {
  std::lock_guard<std::mutex> lock(mutex_);
  return provisioning_;
}

void ProfileStore::install_provisioning(std::string profile) {
  std::lock_guard<std::mutex> lock(mutex_);
  provisioning_.push_back(std::move(profile));
}

void ProfileStore::remove_provisioning(const std::string &uuid) {
  if (uuid.empty())
    return;
  std::lock_guard<std::mutex> lock(mutex_);
  provisioning_.erase(std::remove_if(provisioning_.begin(),
                                     provisioning_.end(),
                                     [&](const std::string &profile) {
                                       return profile.find(uuid) !=
                                              std::string::npos;
                                     }),
                      provisioning_.end());
}

namespace {

Value acknowledged() {
  Value body;
  body.set("Status", Value::string("Acknowledged"));
  return body;
}

// A refusal as MCInstall gives one: the chain of errors that led to it.
Value mc_error(int64_t code, const std::string &description) {
  Value error;
  error.set("ErrorCode", Value::integer(code));
  error.set("ErrorDomain", Value::string("MCProfileErrorDomain"));
  error.set("LocalizedDescription", Value::string(description));
  Value chain = Value::array();
  chain.push(std::move(error));
  Value body;
  body.set("ErrorChain", std::move(chain));
  body.set("Status", Value::string("Error"));
  return body;
}

Value profile_list(ProfileStore &store) {
  Value ordered = Value::array();
  Value manifest;
  Value metadata;
  for (const ConfigurationProfile &profile : store.configuration()) {
    ordered.push(Value::string(profile.identifier));
    const std::string *name = profile.payload.find_string("PayloadDisplayName");
    std::string display = name ? *name : profile.identifier;
    Value listed;
    listed.set("Description", Value::string(display));
    listed.set("IsActive", Value::boolean(true));
    manifest.set(profile.identifier, std::move(listed));
    Value meta;
    meta.set("PayloadDisplayName", Value::string(display));
    meta.set("PayloadRemovalDisallowed", Value::boolean(false));
    for (const char *key : {"PayloadUUID", "PayloadVersion"})
      if (const Value *value = profile.payload.find(key))
        meta.set(key, *value);
    metadata.set(profile.identifier, std::move(meta));
  }
  Value body = acknowledged();
  body.set("OrderedIdentifiers", std::move(ordered));
  body.set("ProfileManifest", std::move(manifest));
  body.set("ProfileMetadata", std::move(metadata));
  return body;
}

// A profile or an identifier a host sends as data holding a plist.
std::optional<Value> embedded_plist(const Value *data) {
  if (!data || !data->is(plist::Type::data))
    return std::nullopt;
  auto parsed = plist::parse(data->text());
  if (!parsed || !parsed->value.is(plist::Type::dict))
    return std::nullopt;
  return std::move(parsed->value);
}

Value mc_answer(const Value &request, ProfileStore &store) {
  const std::string *type = request.find_string("RequestType");
  std::string name = type ? *type : std::string();
  if (name == "GetProfileList")
    return profile_list(store);
  if (name == "InstallProfile") {
    auto profile = embedded_plist(request.find("Payload"));
    if (!profile || !store.install_configuration(std::move(*profile)))
      return mc_error(1000, "The profile is not valid.");
    return acknowledged();
  }
  if (name == "RemoveProfile") {
    auto which = embedded_plist(request.find("ProfileIdentifier"));
    const std::string *id = which ? which->find_string("PayloadIdentifier")
                                  : nullptr;
    if (!id || !store.remove_configuration(*id))
      return mc_error(1001, "The profile is not installed.");
    return acknowledged();
  }
  if (name == "GetCloudConfiguration") {
    Value body = acknowledged();
    body.set("CloudConfiguration", Value());
    return body;
  }
  if (name == "HelloHostIdentifier" || name == "Flush")
    return acknowledged();
  return mc_error(1002, "Unknown request.");
}

Value mis_status(int64_t status) {
  Value body;
  body.set("Status", Value::integer(status));
  return body;
}

Value mis_answer(const Value &request, ProfileStore &store) {
  const std::string *type = request.find_string("MessageType");
  std::string name = type ? *type : std::string();
  if (name == "Copy" || name == "CopyAll") {
    Value payload = Value::array();
    for (std::string &profile : store.provisioning())
      payload.push(Value::data(std::move(profile)));
    Value body;
    body.set("Payload", std::move(payload));
    body.set("Status", Value::integer(0));
    return body;
  }
  if (name == "Install") {
    const Value *profile = request.find("Profile");
    if (!profile || !profile->is(plist::Type::data) || profile->text().empty())
      return mis_status(0xe8008001); // misagent's "invalid profile"
    store.install_provisioning(profile->text());
    return mis_status(0);
  }
  if (name == "Remove") {
    const std::string *id = request.find_string("ProfileID");
    store.remove_provisioning(id ? *id : std::string());
    return mis_status(0);
  }
  return mis_status(0xe8008001);
}

template <typename Answer>
void serve_requests(int fd, const char *service, Answer answer) {
  PlistStream stream(fd);
  for (;;) {
    auto request = stream.read_request(service);
    if (!request || !stream.write(answer(request->value)))
      return;
  }
}

} // namespace

void serve_mcinstall(int fd, ProfileStore &store) {
  serve_requests(fd, "MCInstall", [&store](const Value &request) {
    return mc_answer(request, store);
  });
}

void serve_misagent(int fd, ProfileStore &store) {
  serve_requests(fd, "misagent", [&store](const Value &request) {
    return mis_answer(request, store);
  });
}

} // namespace lumafex_vdevice
