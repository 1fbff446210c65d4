/* A stand-in for vswhere.exe, cl.exe and lib.exe of a Visual Studio
 * installation, by the name it runs under, for the discovery check of
 * scripts/test-platforms.sh. Each appends its command line and its PATH to the
 * file VANDREL_FAKE_LOG names, and writes what the real tool would:
 *   vswhere.exe  the installation VANDREL_FAKE_VS names, when asked as the
 *                build script asks for the newest one with the C++ tools;
 *   cl.exe       the object named by -Fo: a COFF object with no section
 *                and no symbol, for x86 when the program is in a folder
 *                `x86` (as cl for x86 is), else for x64;
 *   lib.exe      the library named by -out:. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

static int has(int argc, char** argv, const char* word) {
  for (int i = 1; i < argc; ++i)
    if (strcmp(argv[i], word) == 0) return 1;
  return 0;
}

static const char* after(int argc, char** argv, const char* prefix) {
  for (int i = 1; i < argc; ++i)
    if (strncmp(argv[i], prefix, strlen(prefix)) == 0) return argv[i] + strlen(prefix);
  return NULL;
}

static int write_file(const char* path, const void* bytes, size_t len) {
  FILE* f = path ? fopen(path, "wb") : NULL;
  if (!f) return 1;
  fwrite(bytes, 1, len, f);
  return fclose(f) != 0;
}

/* The COFF file header of an x64 object (machine 0x8664) with nothing in
 * it, and an empty string table. */
static unsigned char empty_object[24] = {0x64, 0x86, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0,
                                         0,    0,    0, 0, 0, 0, 0, 0, 4,  0, 0, 0};

/* Whether this program is in a folder called x86. */
static int in_x86_folder(void) {
  char path[MAX_PATH];
  DWORD len = GetModuleFileNameA(NULL, path, sizeof path);
  if (len == 0 || len >= sizeof path) return 0;
  char* name = strrchr(path, '\\');
  if (!name) return 0;
  *name = 0;
  char* folder = strrchr(path, '\\');
  return folder && strcmp(folder + 1, "x86") == 0;
}

int main(int argc, char** argv) {
  const char* self = argv[0];
  for (const char* p = argv[0]; *p; ++p)
    if (*p == '\\' || *p == '/') self = p + 1;
  const char* log = getenv("VANDREL_FAKE_LOG");
  FILE* f = log ? fopen(log, "ab") : NULL;
  if (!f) return 3;
  fprintf(f, "%s", self);
  for (int i = 1; i < argc; ++i) fprintf(f, " %s", argv[i]);
  const char* path = getenv("PATH");
  fprintf(f, "\nPATH=%s\n", path ? path : "");
  fclose(f);

  if (strncmp(self, "vswhere", 7) == 0) {
    const char* vs = getenv("VANDREL_FAKE_VS");
    if (!vs || !has(argc, argv, "-latest") ||
        !has(argc, argv, "Microsoft.VisualStudio.Component.VC.Tools.x86.x64") ||
        !has(argc, argv, "installationPath"))
      return 1;
    printf("%s\r\n", vs);
    return 0;
  }
  if (strncmp(self, "cl", 2) == 0) {
    if (in_x86_folder()) {
      empty_object[0] = 0x4c;
      empty_object[1] = 0x01;
    }
    return write_file(after(argc, argv, "-Fo"), empty_object, sizeof empty_object);
  }
  if (strncmp(self, "lib", 3) == 0) return write_file(after(argc, argv, "-out:"), "!<arch>\n", 8);
  return 2;
}
