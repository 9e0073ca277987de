#include "FTPCalls.h"

#include <curl/curl.h>

#include "curl/CallDetails.h"

#include <cstdio>
#include <cstring>

const ftp_options ftp_default_options = {20, 1, 60, nullptr};

using pm::curl_calls::kUploadBufferSize;
using pm::curl_calls::writeError;

namespace {

// What the trampoline needs; lives on ftp_upload_file's stack for the duration of the call.
struct ProgressRecord {
  ftp_progress_fn function;
  void* context;
};

// libcurl's debug callback: notes the STOR command going out (the record is an int set to 1 then).
int noteStore(CURL*, curl_infotype type, char* data, std::size_t size, void* context) {
  static constexpr char kStore[] = "STOR ";
  if (type == CURLINFO_HEADER_OUT && size >= sizeof kStore - 1 &&
      std::memcmp(data, kStore, sizeof kStore - 1) == 0)
    *static_cast<int*>(context) = 1;
  return 0;
}

}  // namespace

void ftp_set_common_options(CURL* handle, const char* url, const char* username, const char* password, int tls,
                            char* error_buffer, std::size_t error_capacity, const ftp_options* options) {
  if (!options) options = &ftp_default_options;
  curl_easy_setopt(handle, CURLOPT_URL, url);
  curl_easy_setopt(handle, CURLOPT_USERNAME, username);
  curl_easy_setopt(handle, CURLOPT_PASSWORD, password);
  if (tls) {
    // Implicit TLS comes from the "ftps" scheme, explicit TLS from this flag on "ftp"; either way nothing
    // travels in the clear and the server must prove who it is.
    curl_easy_setopt(handle, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (options->ca_file) curl_easy_setopt(handle, CURLOPT_CAINFO, options->ca_file);
  }
  curl_easy_setopt(handle, CURLOPT_FTP_USE_EPSV, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, options->connect_timeout);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, options->low_speed_limit);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, options->low_speed_time);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  if (error_buffer && error_capacity > 0) {
    error_buffer[0] = '\0';
    // libcurl writes up to CURL_ERROR_SIZE bytes; a smaller buffer would be overrun.
    if (error_capacity >= CURL_ERROR_SIZE) curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  }
}

int ftp_upload_file(const char* url, const char* username, const char* password, int tls, const char* path,
                    std::int64_t size, ftp_progress_fn progress, void* progress_context, char* error_buffer,
                    std::size_t error_capacity, long* response_code, int* store_sent,
                    const ftp_options* options) {
  if (store_sent) *store_sent = 0;
  // "e": the descriptor must not leak into programs started while the upload runs.
  std::FILE* file = std::fopen(path, "rbe");
  if (!file) {
    writeError(error_buffer, error_capacity, "The file could not be opened.");
    return CURLE_READ_ERROR;
  }
  CURL* handle = curl_easy_init();
  if (!handle) {
    std::fclose(file);
    return CURLE_FAILED_INIT;
  }
  ftp_set_common_options(handle, url, username, password, tls, error_buffer, error_capacity, options);
  curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(handle, CURLOPT_READDATA, file);
  curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, curl_off_t(size));
  curl_easy_setopt(handle, CURLOPT_FTP_CREATE_MISSING_DIRS, long(CURLFTP_CREATE_DIR_RETRY));
  // Larger reads and sends than the 64 KiB default: fewer system calls per byte on fast links.
  curl_easy_setopt(handle, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferSize);

  if (store_sent) {
    // The commands reach the debug callback only in verbose mode; with the callback set nothing is printed.
    curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, &noteStore);
    curl_easy_setopt(handle, CURLOPT_DEBUGDATA, store_sent);
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
  }

  ProgressRecord record{progress, progress_context};
  if (progress) {
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &ftp_progress_trampoline);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &record);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  }

  const CURLcode result = curl_easy_perform(handle);
  if (response_code) curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, response_code);
  curl_easy_cleanup(handle);
  std::fclose(file);
  return result;
}

int ftp_send_command(const char* url, const char* username, const char* password, int tls, const char* command,
                     long timeout, char* error_buffer, std::size_t error_capacity, long* response_code,
                     const ftp_options* options) {
  return ftp_send_commands(url, username, password, tls, command ? &command : nullptr, command ? 1 : 0,
                           timeout, error_buffer, error_capacity, response_code, options);
}

int ftp_send_commands(const char* url, const char* username, const char* password, int tls,
                      const char* const* commands_given, std::size_t count, long timeout, char* error_buffer,
                      std::size_t error_capacity, long* response_code, const ftp_options* options) {
  CURL* handle = curl_easy_init();
  if (!handle) return CURLE_FAILED_INIT;
  ftp_set_common_options(handle, url, username, password, tls, error_buffer, error_capacity, options);
  curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  if (timeout >= 1) curl_easy_setopt(handle, CURLOPT_TIMEOUT, timeout);
  curl_slist* commands = nullptr;
  for (std::size_t i = 0; i < count; ++i) {
    curl_slist* longer = curl_slist_append(commands, commands_given[i]);
    if (!longer) {
      curl_slist_free_all(commands);
      curl_easy_cleanup(handle);
      return CURLE_OUT_OF_MEMORY;
    }
    commands = longer;
  }
  if (commands) curl_easy_setopt(handle, CURLOPT_QUOTE, commands);

  const CURLcode result = curl_easy_perform(handle);
  if (response_code) curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, response_code);
  curl_slist_free_all(commands);
  curl_easy_cleanup(handle);
  return result;
}

int ftp_progress_trampoline(void* context, std::int64_t, std::int64_t, std::int64_t upload_total,
                            std::int64_t uploaded) {
  const auto* record = static_cast<const ProgressRecord*>(context);
  if (!record || !record->function) return 0;
  return record->function(record->context, uploaded, upload_total);
}
