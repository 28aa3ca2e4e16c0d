// SPDX-License-Identifier: LGPL-2.1-or-later
#include "bare_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

struct path_stack {
  char **items;
  size_t count;
  size_t capacity;
};

static int push(struct path_stack *stack, const char *parent,
                const char *name) {
  if (stack->count == stack->capacity) {
    size_t capacity = stack->capacity ? stack->capacity * 2 : 64;
    char **items = realloc(stack->items, capacity * sizeof *items);
    if (items == NULL)
      return -1;
    stack->items = items;
    stack->capacity = capacity;
  }
  size_t parent_length = strlen(parent);
  size_t name_length = name ? strlen(name) : 0;
  char *path = malloc(parent_length + name_length + 2);
  if (path == NULL)
    return -1;
  memcpy(path, parent, parent_length);
  if (name) {
    path[parent_length] = '/';
    memcpy(path + parent_length + 1, name, name_length + 1);
  } else {
    path[parent_length] = '\0';
  }
  stack->items[stack->count++] = path;
  return 0;
}

int bare_walk(const char *root, struct bare_totals *totals) {
  struct path_stack stack = {NULL, 0, 0};
  int result = push(&stack, root, NULL);
  int first = 1;
  while (result == 0 && stack.count > 0) {
    char *path = stack.items[--stack.count];
    struct stat status;
    int fd = open(path, O_RDONLY);
    if (fd < 0 || fstat(fd, &status) != 0) {
      if (fd >= 0)
        close(fd);
      free(path);
      result = -1;
      break;
    }
    close(fd);
    if (!S_ISDIR(status.st_mode)) {
      totals->bytes += status.st_size;
      totals->files += 1;
      free(path);
      continue;
    }
    if (!first)
      totals->dirs += 1;
    first = 0;
    DIR *dir = opendir(path);
    if (dir == NULL) {
      free(path);
      result = -1;
      break;
    }
    struct dirent *entry;
    while (result == 0 && (entry = readdir(dir)) != NULL) {
      if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
        continue;
      result = push(&stack, path, entry->d_name);
    }
    closedir(dir);
    free(path);
  }
  while (stack.count > 0)
    free(stack.items[--stack.count]);
  free(stack.items);
  return result;
}
