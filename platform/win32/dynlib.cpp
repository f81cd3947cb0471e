#include "platform/dynlib.h"

#include <windows.h>

#include <cstring>
#include <new>
#include <vector>

#include "platform/files.h"

struct plat_dynlib {
  HMODULE module;
};

namespace {

std::string system_file_name(const std::string &dll_name) {
  return dll_name;
}

} // namespace

#include "platform/library_dir.inc"

namespace {

void keep_system_error() {
  last_dynlib_error = std::to_string(GetLastError());
}

// A name with a folder part (or a drive) is loaded as it is given.
bool has_folder(const std::string &path) {
  return path.find_first_of("\\/:") != std::string::npos;
}

// Drive-absolute ("C:\x", "C:/x") or a network share ("\\host\share").
bool is_absolute_folder(const std::string &folder) {
  auto separator = [](char c) { return c == '\\' || c == '/'; };
  if (folder.size() >= 3 && folder[1] == ':' && separator(folder[2]))
    return true;
  return folder.size() >= 2 && separator(folder[0]) && separator(folder[1]);
}

// A text the system writes into a buffer: grown until it fits; "" when
// the call fails.
template <typename Call> std::string system_text(Call call) {
  std::string text(MAX_PATH, '\0');
  for (;;) {
    DWORD length = call(text.data(), static_cast<DWORD>(text.size()));
    if (length == 0)
      return {};
    if (length < text.size()) {
      text.resize(length);
      return text;
    }
    text.resize(text.size() * 2 > length + 1 ? text.size() * 2 : length + 1);
  }
}

std::string program_folder() {
  std::string program = system_text([](char *buffer, DWORD size) {
    DWORD length = GetModuleFileNameA(nullptr, buffer, size);
    return length >= size ? size : length; // a cut path asks for more room
  });
  size_t end = program.find_last_of("\\/");
  return end == std::string::npos ? std::string() : program.substr(0, end);
}

// The folders a library known only by its name is looked for in, in the
// order the system's own search takes them: the program's folder, the
// system folders, the absolute folders of PATH. The current folder is left
// out, and so are relative PATH entries, which name places under it: a host
// is often started in a data folder, where a file of a closed library's
// name would otherwise run inside the host.
std::vector<std::string> search_folders() {
  std::vector<std::string> folders = {
      program_folder(),
      system_text([](char *buffer, DWORD size) { return GetSystemDirectoryA(buffer, size); }),
      system_text([](char *buffer, DWORD size) { return GetWindowsDirectoryA(buffer, size); }),
  };
  std::string path = system_text(
      [](char *buffer, DWORD size) { return GetEnvironmentVariableA("PATH", buffer, size); });
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find(';', start);
    if (end == std::string::npos)
      end = path.size();
    std::string folder = path.substr(start, end - start);
    if (folder.size() >= 2 && folder.front() == '"' && folder.back() == '"')
      folder = folder.substr(1, folder.size() - 2);
    folders.push_back(folder);
    start = end + 1;
  }
  std::erase_if(folders, [](const std::string &folder) { return !is_absolute_folder(folder); });
  return folders;
}

bool is_file(const std::string &path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Loads the first file of that name in the search folders that loads; the
// library's own dependencies are looked for beside it first. The reason
// kept is the first failed load's, else that nothing of the name was found.
HMODULE load_searched(const std::string &file_name) {
  DWORD first_error = ERROR_SUCCESS;
  for (std::string folder : search_folders()) {
    if (folder.back() != '\\' && folder.back() != '/')
      folder += '\\';
    std::string path = folder + file_name;
    if (!is_file(path))
      continue;
    if (HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH))
      return module;
    if (first_error == ERROR_SUCCESS)
      first_error = GetLastError();
  }
  SetLastError(first_error != ERROR_SUCCESS ? first_error : ERROR_MOD_NOT_FOUND);
  return nullptr;
}

// As the system's own search does, a name without an extension is a ".dll".
HMODULE load_module(const std::string &path) {
  if (has_folder(path))
    return LoadLibraryA(path.c_str());
  return load_searched(path.find('.') == std::string::npos ? path + ".dll" : path);
}

} // namespace

extern "C" plat_dynlib *plat_dynlib_load(const char *dll_name) {
  if (!dll_name || !*dll_name) {
    last_dynlib_error = std::to_string(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HMODULE module = nullptr;
  try {
    module = load_module(library_load_path(system_file_name(dll_name)));
  } catch (...) {
    last_dynlib_error = std::to_string(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (!module) {
    keep_system_error();
    return nullptr;
  }
  auto *lib = new (std::nothrow) plat_dynlib{module};
  if (!lib) {
    FreeLibrary(module);
    last_dynlib_error = std::to_string(ERROR_NOT_ENOUGH_MEMORY);
  }
  return lib;
}

extern "C" void *plat_dynlib_symbol(plat_dynlib *lib, const char *name) {
  if (!lib || !name) {
    last_dynlib_error = std::to_string(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  FARPROC symbol = GetProcAddress(lib->module, name);
  if (!symbol)
    keep_system_error();
  return reinterpret_cast<void *>(symbol);
}

extern "C" void plat_dynlib_unload(plat_dynlib *lib) {
  if (!lib)
    return;
  FreeLibrary(lib->module);
  delete lib;
}

extern "C" bool plat_loaded_library_path(const char *dll_name, char *buffer, size_t bytes) {
  if (!dll_name || !buffer || bytes == 0)
    return false;
  HMODULE module = GetModuleHandleA(dll_name);
  if (!module)
    return false;
  DWORD size = bytes > MAXDWORD ? MAXDWORD : static_cast<DWORD>(bytes);
  DWORD length = GetModuleFileNameA(module, buffer, size);
  return length > 0 && length < size;
}

extern "C" bool plat_file_version(const char *path, uint16_t parts[4]) {
  if (!path || !parts)
    return false;
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeA(path, &ignored);
  if (size == 0)
    return false;
  std::vector<char> block;
  try {
    block.resize(size);
  } catch (...) {
    return false;
  }
  VS_FIXEDFILEINFO *info = nullptr;
  UINT info_size = 0;
  if (!GetFileVersionInfoA(path, 0, size, block.data()) ||
      !VerQueryValueA(block.data(), "\\", reinterpret_cast<void **>(&info), &info_size) || !info ||
      info_size < sizeof *info)
    return false;
  parts[0] = HIWORD(info->dwFileVersionMS);
  parts[1] = LOWORD(info->dwFileVersionMS);
  parts[2] = HIWORD(info->dwFileVersionLS);
  parts[3] = LOWORD(info->dwFileVersionLS);
  return true;
}
