// SPDX-License-Identifier: LGPL-2.1-or-later
/*
 * A client of libimobiledevice's house_arrest API, as an app-file tool
 * would be written, for the virtual device's acceptance tests.
 *
 *   house_arrest_probe UDID BUNDLE-ID container|documents ls|cat PATH
 *
 * Vends the app's container (VendContainer) or documents (VendDocuments),
 * then lists PATH (one name a line, "." and ".." left out) or prints the
 * file at PATH, through AFC on the same connection. A refusal prints
 * "error NAME" (the device's Error) and exits 1; an AFC failure prints
 * "afc error N".
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <libimobiledevice/afc.h>
#include <libimobiledevice/house_arrest.h>
#include <libimobiledevice/libimobiledevice.h>
#include <libimobiledevice/lockdown.h>
#include <plist/plist.h>

static int list(afc_client_t afc, const char *path) {
  char **names = NULL;
  afc_error_t error = afc_read_directory(afc, path, &names);
  if (error != AFC_E_SUCCESS) {
    printf("afc error %d\n", (int)error);
    return 1;
  }
  for (char **name = names; *name; ++name)
    if (strcmp(*name, ".") != 0 && strcmp(*name, "..") != 0)
      printf("%s\n", *name);
  afc_dictionary_free(names);
  return 0;
}

static int print_file(afc_client_t afc, const char *path) {
  uint64_t handle = 0;
  afc_error_t error = afc_file_open(afc, path, AFC_FOPEN_RDONLY, &handle);
  if (error != AFC_E_SUCCESS) {
    printf("afc error %d\n", (int)error);
    return 1;
  }
  char buffer[4096];
  uint32_t got = 0;
  while (afc_file_read(afc, handle, buffer, sizeof buffer, &got) ==
             AFC_E_SUCCESS &&
         got > 0)
    fwrite(buffer, 1, got, stdout);
  afc_file_close(afc, handle);
  return 0;
}

int main(int argc, char **argv) {
  if (argc != 6) {
    fprintf(stderr, "see the comment at the top of house_arrest_probe.c\n");
    return 2;
  }
  const char *command =
      strcmp(argv[3], "documents") == 0 ? "VendDocuments" : "VendContainer";
  idevice_t device = NULL;
  lockdownd_client_t lockdown = NULL;
  lockdownd_service_descriptor_t service = NULL;
  house_arrest_client_t house_arrest = NULL;
  afc_client_t afc = NULL;
  plist_t result = NULL;
  int status = 1;

  if (idevice_new(&device, argv[1]) != IDEVICE_E_SUCCESS) {
    fprintf(stderr, "no device %s\n", argv[1]);
    goto done;
  }
  if (lockdownd_client_new_with_handshake(device, &lockdown, "probe") !=
          LOCKDOWN_E_SUCCESS ||
      lockdownd_start_service(lockdown, HOUSE_ARREST_SERVICE_NAME, &service) !=
          LOCKDOWN_E_SUCCESS) {
    fprintf(stderr, "cannot start house_arrest\n");
    goto done;
  }
  if (house_arrest_client_new(device, service, &house_arrest) !=
          HOUSE_ARREST_E_SUCCESS ||
      house_arrest_send_command(house_arrest, command, argv[2]) !=
          HOUSE_ARREST_E_SUCCESS ||
      house_arrest_get_result(house_arrest, &result) !=
          HOUSE_ARREST_E_SUCCESS) {
    fprintf(stderr, "house_arrest request failed\n");
    goto done;
  }
  plist_t error = plist_dict_get_item(result, "Error");
  if (error) {
    char *name = NULL;
    plist_get_string_val(error, &name);
    printf("error %s\n", name ? name : "?");
    free(name);
    goto done;
  }
  if (afc_client_new_from_house_arrest_client(house_arrest, &afc) !=
      AFC_E_SUCCESS) {
    fprintf(stderr, "no AFC on the house_arrest connection\n");
    goto done;
  }
  status = strcmp(argv[4], "ls") == 0 ? list(afc, argv[5])
                                      : print_file(afc, argv[5]);

done:
  if (result)
    plist_free(result);
  if (afc)
    afc_client_free(afc);
  if (house_arrest)
    house_arrest_client_free(house_arrest);
  if (service)
    lockdownd_service_descriptor_free(service);
  if (lockdown)
    lockdownd_client_free(lockdown);
  if (device)
    idevice_free(device);
  return status;
}
