// SPDX-License-Identifier: LGPL-2.1-or-later
// An AFC connection: the service connection it took over, the AFC client
// that speaks on its socket, and the requests in flight over it.
#ifndef LUMAFEX_PLATFORM_IMOBILEDEVICE_AFC_CONNECTION_H
#define LUMAFEX_PLATFORM_IMOBILEDEVICE_AFC_CONNECTION_H

#include <memory>

#include "afc_client.h"
#include "afc_pipeline.h"
#include "service_connection.h"

struct afc_connection {
  explicit afc_connection(
      std::unique_ptr<am_service_connection> service_connection)
      : service(std::move(service_connection)), client(service->fd),
        pipeline(client) {}
  afc_connection(const afc_connection &) = delete;
  afc_connection &operator=(const afc_connection &) = delete;

  const std::unique_ptr<am_service_connection> service;
  lumafex::imobiledevice::AfcClient client;
  // Requests in flight over `client`; the file operations go through it.
  lumafex::imobiledevice::AfcPipeline pipeline;
};

#endif
