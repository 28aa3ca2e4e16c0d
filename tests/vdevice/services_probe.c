// SPDX-License-Identifier: LGPL-2.1-or-later
/*
 * A client of libimobiledevice's APIs for a phone's other services, as a
 * tool would use them, for the virtual device's acceptance tests.
 *
 *   services_probe UDID icons         getIconState and an icon's PNG:
 *                                     "pages N first ID png BYTES"
 *   services_probe UDID heartbeat     the device's question, answered:
 *                                     "Marco INTERVAL"
 *   services_probe UDID sync CLASS    a sync session of CLASS:
 *                                     "TYPE records N finished", or
 *                                     "refused REASON"
 *   services_probe UDID webinspector  the selectors of the answers to
 *                                     _rpc_reportIdentifier:, one a line
 *   services_probe UDID start NAME    starts the service NAME and
 *                                     connects: "started"
 *
 * Failures print what failed and exit 1.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <libimobiledevice/heartbeat.h>
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <libimobiledevice/mobilesync.h>
#include <libimobiledevice/sbservices.h>
#include <libimobiledevice/service.h>
#include <libimobiledevice/webinspector.h>
#include <plist/plist.h>

static const char *string_of(plist_t dict, const char *key) {
  plist_t node = plist_dict_get_item(dict, key);
  return node && plist_get_node_type(node) == PLIST_STRING
             ? plist_get_string_ptr(node, NULL)
             : "";
}

static int icons(idevice_t device) {
  sbservices_client_t sb = NULL;
  if (sbservices_client_start_service(device, &sb, "probe") !=
      SBSERVICES_E_SUCCESS) {
    printf("cannot start springboardservices\n");
    return 1;
  }
  plist_t state = NULL;
  if (sbservices_get_icon_state(sb, &state, "2") != SBSERVICES_E_SUCCESS ||
      plist_get_node_type(state) != PLIST_ARRAY) {
    printf("no icon state\n");
    return 1;
  }
  plist_t dock = plist_array_get_item(state, 0);
  plist_t first = dock ? plist_array_get_item(dock, 0) : NULL;
  const char *id = first ? string_of(first, "displayIdentifier") : "";
  char *png = NULL;
  uint64_t size = 0;
  if (sbservices_get_icon_pngdata(sb, id, &png, &size) !=
      SBSERVICES_E_SUCCESS) {
    printf("no icon for %s\n", id);
    return 1;
  }
  printf("pages %u first %s png %llu\n", plist_array_get_size(state), id,
         (unsigned long long)size);
  free(png);
  plist_free(state);
  sbservices_client_free(sb);
  return 0;
}

static int heartbeat(idevice_t device) {
  heartbeat_client_t beat = NULL;
  if (heartbeat_client_start_service(device, &beat, "probe") !=
      HEARTBEAT_E_SUCCESS) {
    printf("cannot start heartbeat\n");
    return 1;
  }
  plist_t marco = NULL;
  if (heartbeat_receive_with_timeout(beat, &marco, 5000) !=
      HEARTBEAT_E_SUCCESS) {
    printf("no question\n");
    return 1;
  }
  plist_t polo = plist_new_dict();
  plist_dict_set_item(polo, "Command", plist_new_string("Polo"));
  heartbeat_send(beat, polo);
  uint64_t interval = 0;
  plist_t node = plist_dict_get_item(marco, "Interval");
  if (node)
    plist_get_uint_val(node, &interval);
  printf("%s %llu\n", string_of(marco, "Command"),
         (unsigned long long)interval);
  plist_free(polo);
  plist_free(marco);
  heartbeat_client_free(beat);
  return 0;
}

static int sync_class(idevice_t device, const char *data_class) {
  mobilesync_client_t sync = NULL;
  mobilesync_error_t err0 =
      mobilesync_client_start_service(device, &sync, "probe");
  if (err0 != MOBILESYNC_E_SUCCESS) {
    printf("cannot start mobilesync %d\n", (int)err0);
    return 1;
  }
  mobilesync_anchors_t anchors = mobilesync_anchors_new(NULL, "2027-01-04");
  mobilesync_sync_type_t type = MOBILESYNC_SYNC_TYPE_FAST;
  uint64_t version = 0;
  char *reason = NULL;
  mobilesync_error_t err =
      /* (the data class is unsigned in 1.3.0's API, plain char since) */
      mobilesync_start(sync, (const void *)data_class, anchors, 106, &type,
                       &version, &reason);
  mobilesync_anchors_free(anchors);
  if (err == MOBILESYNC_E_SYNC_REFUSED) {
    printf("refused %s\n", reason ? reason : "");
    free(reason);
    mobilesync_client_free(sync);
    return 0;
  }
  if (err != MOBILESYNC_E_SUCCESS) {
    printf("start failed %d\n", (int)err);
    return 1;
  }
  mobilesync_get_all_records_from_device(sync);
  plist_t entities = NULL, actions = NULL;
  uint8_t more = 0;
  if (mobilesync_receive_changes(sync, &entities, &more, &actions) !=
      MOBILESYNC_E_SUCCESS) {
    printf("no changes\n");
    return 1;
  }
  mobilesync_acknowledge_changes_from_device(sync);
  int finished = mobilesync_finish(sync) == MOBILESYNC_E_SUCCESS;
  printf("%s records %u %s\n",
         type == MOBILESYNC_SYNC_TYPE_SLOW   ? "slow"
         : type == MOBILESYNC_SYNC_TYPE_FAST ? "fast"
                                             : "reset",
         entities ? plist_dict_get_size(entities) : 0,
         finished ? "finished" : "unfinished");
  plist_free(entities);
  plist_free(actions);
  mobilesync_client_free(sync);
  return 0;
}

static int webinspector(idevice_t device) {
  webinspector_client_t inspector = NULL;
  if (webinspector_client_start_service(device, &inspector, "probe") !=
      WEBINSPECTOR_E_SUCCESS) {
    printf("cannot start webinspector\n");
    return 1;
  }
  plist_t argument = plist_new_dict();
  plist_dict_set_item(argument, "WIRConnectionIdentifierKey",
                      plist_new_string("probe"));
  plist_t message = plist_new_dict();
  plist_dict_set_item(message, "__argument", argument);
  plist_dict_set_item(message, "__selector",
                      plist_new_string("_rpc_reportIdentifier:"));
  webinspector_send(inspector, message);
  plist_free(message);
  for (;;) {
    plist_t answer = NULL;
    if (webinspector_receive_with_timeout(inspector, &answer, 1000) !=
            WEBINSPECTOR_E_SUCCESS ||
        !answer)
      break;
    printf("%s\n", string_of(answer, "__selector"));
    plist_free(answer);
  }
  webinspector_client_free(inspector);
  return 0;
}

static int start(idevice_t device, const char *name) {
  lockdownd_client_t lockdown = NULL;
  if (lockdownd_client_new_with_handshake(device, &lockdown, "probe") !=
      LOCKDOWN_E_SUCCESS) {
    printf("no session\n");
    return 1;
  }
  lockdownd_service_descriptor_t descriptor = NULL;
  lockdownd_error_t err = lockdownd_start_service(lockdown, name, &descriptor);
  lockdownd_client_free(lockdown);
  if (err != LOCKDOWN_E_SUCCESS) {
    printf("refused %d\n", (int)err);
    return 1;
  }
  service_client_t client = NULL;
  if (service_client_new(device, descriptor, &client) != SERVICE_E_SUCCESS) {
    printf("cannot connect\n");
    return 1;
  }
  printf("started\n");
  service_client_free(client);
  lockdownd_service_descriptor_free(descriptor);
  return 0;
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "see the comment at the top of services_probe.c\n");
    return 2;
  }
  idevice_t device = NULL;
  if (idevice_new(&device, argv[1]) != IDEVICE_E_SUCCESS) {
    printf("no device %s\n", argv[1]);
    return 1;
  }
  const char *command = argv[2];
  int result = 2;
  if (strcmp(command, "icons") == 0)
    result = icons(device);
  else if (strcmp(command, "heartbeat") == 0)
    result = heartbeat(device);
  else if (strcmp(command, "sync") == 0 && argc == 4)
    result = sync_class(device, argv[3]);
  else if (strcmp(command, "webinspector") == 0)
    result = webinspector(device);
  else if (strcmp(command, "start") == 0 && argc == 4)
    result = start(device, argv[3]);
  idevice_free(device);
  return result;
}
