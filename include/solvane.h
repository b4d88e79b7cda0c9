/* solvane: host-side SDK for networked LED display controller cards.
 *
 * The one public header. Plain C; every export returns a 32-bit result code, a handle or a
 * count. Wide text is zero-terminated UTF-16 (char16_t), narrow text is bytes in the SDK's
 * code page (SOLVANE_CODEPAGE, UTF-8 by default). */
#ifndef SOLVANE_H_
#define SOLVANE_H_

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define SOLVANE_CALL __stdcall
#else
#define SOLVANE_CALL
#endif

#if defined(SOLVANE_BUILDING_SDK) && defined(_WIN32)
#define SOLVANE_API __declspec(dllexport)
#elif defined(SOLVANE_BUILDING_SDK)
#define SOLVANE_API __attribute__((visibility("default")))
#else
#define SOLVANE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) && !defined(__cplusplus)
typedef wchar_t solvane_char16;
#elif defined(__cplusplus)
typedef char16_t solvane_char16;
#else
typedef uint_least16_t solvane_char16;
#endif

/* Result codes. 0 is success, the named codes are the SDK's own failures; any other value is a
 * reason code a card sent in a refusal (1 to 65535), passed through unchanged. The numbers are
 * fixed: gaps stay gaps, new codes go at the end. */
#define SOLVANE_RESULT_CODES(X)                                                        \
  X(RESULT_OK, 0, "success")                                                           \
  X(RESULT_REFUSED, 256, "the card refused without giving a reason")                   \
  X(RESULT_NO_REPLY, 257, "no usable reply from the card")                             \
  X(RESULT_NO_CONNECTION, 259, "no connection to the card")                            \
  X(RESULT_BAD_SCREEN_SIZE, 260, "screen size outside what the card allows")           \
  X(RESULT_UNEXPECTED_REPLY, 262, "the card answered with an unexpected command code") \
  X(RESULT_KEY_TYPE_MISMATCH, 263, "the card's value has the other type")              \
  X(RESULT_TRANSFER_INCOMPLETE, 264, "a file transfer to the card did not complete")   \
  X(RESULT_NO_SWITCH_TIME, 266, "a switch schedule without any time")                  \
  X(RESULT_CANCELLED, 267, "the send task was cancelled")                              \
  X(RESULT_STORAGE_FULL, 269, "the programs do not fit into the card's storage")       \
  X(RESULT_NO_SUCH_TASK, 270, "no such send task")                                     \
  X(RESULT_FTP_LOGIN_FAILED, 271, "the FTP login failed")                              \
  X(RESULT_INVALID_ARGUMENT, 272, "an argument is missing or malformed")               \
  X(RESULT_PENDING, 273, "the send task is still running")                            \
  X(RESULT_INTERNAL_ERROR, 274, "the SDK failed inside (out of memory or a fault)")

enum solvane_result {
#define SOLVANE_RESULT_ENUM(name, value, text) name = value,
  SOLVANE_RESULT_CODES(SOLVANE_RESULT_ENUM)
#undef SOLVANE_RESULT_ENUM
};

/* ---- Lifecycle ---------------------------------------------------------------------------- */

/* Starts the SDK: reads the settings from the environment and seeds the generator. Call it
 * before any other export. A second call is counted; the last matching Sdk_Release ends it. */
SOLVANE_API void SOLVANE_CALL Sdk_Init(void);

/* Ends what Sdk_Init started. Returns 0. It does not stop a server listener (call
 * Server_Close first) and does not wait for running send tasks. */
SOLVANE_API int32_t SOLVANE_CALL Sdk_Release(void);

/* The account for the cards' FTP service (by default the SOLVANE_FTP_USER and
 * SOLVANE_FTP_PASSWORD settings); it stays in force across a later Sdk_Init. A null text or
 * one holding CR or LF is RESULT_INVALID_ARGUMENT. The password is never logged. */
SOLVANE_API int32_t SOLVANE_CALL Sdk_SetFtpAccount(const char* user, const char* password);

/* ---- Direct mode: discovery and addresses -------------------------------------------------- */
/* These broadcast from every network adapter of the host; no login is involved. */

/* What a search reports of one card: 48 bytes. */
typedef struct CardSearchEntry {
  uint8_t card_id[16];   /* the card identifier, raw */
  uint8_t card_name[16]; /* the card's name, as the card sent it */
  char ip[16];           /* the address the card states, dotted, NUL-terminated */
} CardSearchEntry;

/* The most cards a search reports; further answers are ignored. */
#define SOLVANE_SEARCH_MAX_CARDS 256

/* Searches for `seconds` and writes one entry per card into `entries`, which must have room
 * for SOLVANE_SEARCH_MAX_CARDS entries (Net_SearchCardsEx, which is told the room, is the form
 * to prefer). Returns the number of cards, 0 when none answered, the broadcast failed or
 * `entries` is null. */
SOLVANE_API int32_t SOLVANE_CALL Net_SearchCards(CardSearchEntry* entries, int32_t seconds);
/* The same, writing at most `capacity` entries; returns how many it wrote. */
SOLVANE_API int32_t SOLVANE_CALL Net_SearchCardsEx(CardSearchEntry* entries, int32_t capacity,
                                                   int32_t seconds);
/* The address (at least 16 bytes of `ip`) the card with this 16-byte identifier answers from;
 * RESULT_NO_REPLY after about 2 s when no such card answered (and `ip` is untouched). */
SOLVANE_API int32_t SOLVANE_CALL Net_GetIp(const uint8_t* card_id, char* ip);
/* Static or automatic addressing for whichever card hears the broadcast. Address texts must be
 * dotted IPv4, else RESULT_INVALID_ARGUMENT and nothing is sent. */
SOLVANE_API int32_t SOLVANE_CALL _Net_SetAnyStaticip(const char* ip, const char* mask,
                                                     const char* gateway);
SOLVANE_API int32_t SOLVANE_CALL _Net_SetAnyAutoip(void);
/* The same for the one card with this identifier. */
SOLVANE_API int32_t SOLVANE_CALL Net_SetStaticip(const uint8_t* card_id, const char* ip,
                                                 const char* mask, const char* gateway);
SOLVANE_API int32_t SOLVANE_CALL Net_SetAutoip(const uint8_t* card_id);

/* ---- Direct mode: queries and controls ------------------------------------------------------ */
/* `ip` is the card's address as dotted IPv4 text (RESULT_INVALID_ARGUMENT otherwise, and for a
 * null output). Each call connects to the card, logs in, runs its commands and closes. An
 * output is written only when its own value was read; text outputs take 128 bytes. */

SOLVANE_API int32_t SOLVANE_CALL Net_GetModeinfo(const char* ip, uint8_t* client_mode,
                                                 char* server_address, uint16_t* server_port);
SOLVANE_API int32_t SOLVANE_CALL Net_GetNetinfo(const char* ip, uint8_t* card_id, char* card_ip,
                                                char* mask, char* gateway, uint8_t* address_mode);
SOLVANE_API int32_t SOLVANE_CALL Net_GetScreeninfo(const char* ip, uint16_t* controller_type,
                                                   uint16_t* width, uint16_t* height);
SOLVANE_API int32_t SOLVANE_CALL Net_GetFirmwareinfo(const char* ip, char* firmware_time,
                                                     char* firmware_version);
/* Mode 0 fills values[0] (the fixed brightness); any other mode all 48 half-hour values. */
SOLVANE_API int32_t SOLVANE_CALL Net_GetBrightness(const char* ip, uint8_t* mode,
                                                   uint8_t* values48);
SOLVANE_API int32_t SOLVANE_CALL Net_GetVolume(const char* ip, uint8_t* volume);
SOLVANE_API int32_t SOLVANE_CALL Net_GetOnoff(const char* ip, uint8_t* state);

/* Direct mode or server mode (the card connects to server_ip:server_port, low 16 bits); the
 * card restarts, and the call returns about 13 s after it acknowledged. */
SOLVANE_API int32_t SOLVANE_CALL Net_SetClientMode(const char* ip);
SOLVANE_API int32_t SOLVANE_CALL Net_SetServerMode(const char* ip, const char* server_ip,
                                                   int32_t server_port);
/* Width and height are taken as signed 16-bit values and checked against the card's model
 * (RESULT_BAD_SCREEN_SIZE); most models restart afterwards. */
SOLVANE_API int32_t SOLVANE_CALL Net_SetScreenSize(const char* ip, int32_t width, int32_t height);
SOLVANE_API int32_t SOLVANE_CALL Net_StopPlay(const char* ip);
SOLVANE_API int32_t SOLVANE_CALL Net_SetVolume(const char* ip, int32_t volume);
/* `table` is 96 bytes, passed to the card unchanged. */
SOLVANE_API int32_t SOLVANE_CALL Net_AdjustBrightness(const char* ip, int32_t mode,
                                                      const uint8_t* table);
/* Sets the card's clock to the host's local time. */
SOLVANE_API int32_t SOLVANE_CALL Net_TimeCorrect(const char* ip);
SOLVANE_API int32_t SOLVANE_CALL Net_OpenScreen(const char* ip);
SOLVANE_API int32_t SOLVANE_CALL Net_CloseScreen(const char* ip);
SOLVANE_API int32_t SOLVANE_CALL Net_LockProgram(const char* ip, int32_t value, int32_t flag);
SOLVANE_API int32_t SOLVANE_CALL Net_UnLockProgram(const char* ip);

/* ---- Composition (KZ_) -------------------------------------------------------------------
 * A host builds a playlist of programs, each a set of areas, and hands the playlist to a
 * delivery export. Handles are checked against the objects the SDK created: a null, destroyed
 * or wrong-kind handle is ignored by the add and destroy exports. Adding a program or area
 * gives it to the parent: the parent then owns it, destroying it alone is ignored, and adding
 * it to a second parent is refused. Numbers are stored at their width (16-bit sizes keep the
 * low 16 bits, signed; 8-bit values the low 8 bits). */

typedef struct KZ_Playlist KZ_Playlist;
typedef struct KZ_Program KZ_Program;
typedef struct KZ_Area KZ_Area; /* any kind of area */

/* A new empty playlist, or null when memory runs out. */
SOLVANE_API KZ_Playlist* SOLVANE_CALL KZ_CreatePlaylist(void);
/* A new program of width x height pixels with no areas, or null. */
SOLVANE_API KZ_Program* SOLVANE_CALL KZ_CreateProgram(int32_t width, int32_t height);
/* Appends the program, named "program_" + its position (0 for the first) and ordered by it.
 * The four schedule texts are converted to the code page and passed unchanged into the
 * playlist document; one longer than 63 bytes after conversion is cut to the longest run of
 * whole characters that fits in 63 bytes. A null text is empty. */
SOLVANE_API void SOLVANE_CALL KZ_PlaylistAddProgram(KZ_Playlist* playlist, KZ_Program* program,
                                                    int32_t play_mode, uint32_t play_time,
                                                    const solvane_char16* aging_start_time,
                                                    const solvane_char16* aging_stop_time,
                                                    const solvane_char16* period_on_time,
                                                    const solvane_char16* period_off_time,
                                                    int32_t play_week);
/* Appends the area; it is written at its position in the program (its z-order). */
SOLVANE_API void SOLVANE_CALL KZ_ProgramAddArea(KZ_Program* program, KZ_Area* area);
/* A new video area, or null. Transparency is kept but not written. */
SOLVANE_API KZ_Area* SOLVANE_CALL KZ_CreateVideoArea(int32_t x, int32_t y, int32_t width,
                                                     int32_t height, int32_t transparency);
/* Appends a video file (copied path, played as it is); ignored for an area of another kind.
 * The card-side name keeps the text from the last "." of the file name. */
SOLVANE_API void SOLVANE_CALL KZ_VideoAreaAddUnit(KZ_Area* area, const solvane_char16* path,
                                                  int32_t scale_mode, int32_t volume);
/* A new picture area, or null. Its pictures are prepared at exactly width x height when the
 * playlist is written: image units as BMP, the pages of text units as BMP, or PNG when
 * window_type is 3. reserved is kept and never used. */
SOLVANE_API KZ_Area* SOLVANE_CALL KZ_CreatePicArea(int32_t x, int32_t y, int32_t width,
                                                   int32_t height, int32_t transparency,
                                                   int32_t window_type, int32_t reserved);
/* Append a unit (copied path): an image file in any common format (JPEG, PNG, GIF, BMP, WebP,
 * TIFF, ...), drawn upright by its EXIF orientation and squeezed to the area; or a text or RTF
 * document, rendered by libtessel.so into one picture per page. Effect and speed are stored
 * 8-bit, the stay time 16-bit unsigned. Ignored for an area of another kind. */
SOLVANE_API void SOLVANE_CALL KZ_PicAreaAddImageUnit(KZ_Area* area, const solvane_char16* path,
                                                     int32_t effect, int32_t speed,
                                                     int32_t stay_time);
SOLVANE_API void SOLVANE_CALL KZ_PicAreaAddRtfUnit(KZ_Area* area, const solvane_char16* path,
                                                   int32_t effect, int32_t speed,
                                                   int32_t stay_time);
/* Destroys a playlist with everything in it, or a program, area or dynamic area that was never
 * added to a parent. KZ_DestroyDynamic is the same entry point. */
SOLVANE_API void SOLVANE_CALL KZ_DestroyPlaylist(void* handle);
SOLVANE_API void SOLVANE_CALL KZ_DestroyDynamic(void* handle);

/* ---- Dynamic areas -------------------------------------------------------------------------- */
/* A rectangle of the card's screen whose pages the host pushes directly. An area holds pages of
 * its one kind: 0 pictures, 1 styled text, 2 pictures and 3 texts the card fetches from an
 * address. Every add copies the caller's data and returns the page's number plus one, or 0 when
 * the area is no live dynamic area or the page is of another kind. Texts longer than their
 * fields are cut: tags at 8 bytes, access texts at 16, addresses at 128. Free an area with
 * KZ_DestroyDynamic. */
typedef struct KZ_DynamicArea KZ_DynamicArea;

SOLVANE_API KZ_DynamicArea* SOLVANE_CALL KZ_CreateDynamicArea(
    int32_t number, int32_t x, int32_t y, int32_t width, int32_t height, int32_t setting_a,
    int32_t setting_b, int32_t setting_c, int32_t setting_d, int32_t setting_e, int32_t setting_f,
    int32_t page_kind, int32_t reference_word);
/* `length` bytes of picture data (a negative length, or data missing, adds nothing). */
SOLVANE_API int32_t SOLVANE_CALL KZ_DynamicAreaAddPicPage(KZ_DynamicArea* area, int32_t word,
                                                          int32_t byte1, int32_t byte2,
                                                          const char* tag, int32_t length,
                                                          const uint8_t* data);
/* Colours are 0x00BBGGRR; the five flags are the text's style switches, nonzero for on. */
SOLVANE_API int32_t SOLVANE_CALL KZ_DynamicAreaAddStrPage(
    KZ_DynamicArea* area, int32_t word, int32_t byte1, int32_t byte2, uint32_t background,
    int32_t text_setting, int32_t flag1, int32_t flag2, int32_t flag3, int32_t flag4,
    int32_t flag5, const solvane_char16* text, uint32_t colour, const solvane_char16* font,
    int32_t font_size);
SOLVANE_API int32_t SOLVANE_CALL KZ_DynamicAreaAddStrRefPage(
    KZ_DynamicArea* area, int32_t word, int32_t byte1, int32_t byte2, int32_t record_byte,
    uint32_t background, int32_t text_setting, const char* access1, const char* access2,
    const char* address);
SOLVANE_API int32_t SOLVANE_CALL KZ_DynamicAreaAddPicRefPage(KZ_DynamicArea* area, int32_t word,
                                                             int32_t byte1, int32_t byte2,
                                                             const char* tag, const char* access1,
                                                             const char* access2,
                                                             const char* address);

/* Shows the area on the card, replacing an area of the same number (RESULT_INVALID_ARGUMENT
 * for a handle that is no live dynamic area). */
SOLVANE_API int32_t SOLVANE_CALL Net_UpdateDynamicArea(const char* ip, KZ_DynamicArea* area);
/* Removes the area with this number, or every area for -1. */
SOLVANE_API int32_t SOLVANE_CALL Net_RemoveDynamicArea(const char* ip, int32_t area);
/* Asks the card to keep the area across restarts, and to forget every area it kept. */
SOLVANE_API int32_t SOLVANE_CALL _Net_SaveDynamicArea(const char* ip, int32_t area);
SOLVANE_API int32_t SOLVANE_CALL _Net_DelSaveDynamicArea(const char* ip);

/* ---- Direct mode: delivery -------------------------------------------------------------------
 * Net_SendPrograms prepares the card, writes the playlist's documents into `working_dir`, checks
 * the card's storage and FTP login, and returns a send job whose worker uploads the files (three
 * attempts, each resuming) and makes the card play the list. A job's handle is never reused. */

typedef struct Net_SendJob Net_SendJob;

/* `storage`: 0 "flash", 1 "sd", 2 "usb1", 3 "emmc". Returns the job, or null with the reason in
 * `*result` (RESULT_INVALID_ARGUMENT for a storage above 3, a bad address, a null or unknown
 * playlist, a null directory or a media file that is missing; RESULT_STORAGE_FULL,
 * RESULT_FTP_LOGIN_FAILED, a card's code). `*result` is 0 when a job started. */
SOLVANE_API Net_SendJob* SOLVANE_CALL Net_SendPrograms(const char* ip, uint32_t storage,
                                                       KZ_Playlist* playlist,
                                                       const solvane_char16* working_dir,
                                                       int32_t* result);
/* The share of tasks done and the current file's percent; returns the job's result so far (0
 * while it runs). RESULT_NO_SUCH_TASK, outputs untouched, once the job has ended. */
SOLVANE_API int32_t SOLVANE_CALL Net_GetSendProcess(Net_SendJob* job, int32_t* overall_percent,
                                                    int32_t* file_percent);
/* Stops the job: its transfer is aborted, the card plays again, and it ends RESULT_CANCELLED.
 * 0 when the job was running, RESULT_NO_SUCH_TASK otherwise. */
SOLVANE_API int32_t SOLVANE_CALL Net_CancelSend(Net_SendJob* job);
/* How a job ended: 0 with its final code in `*result` (kept for the last 1024 jobs that
 * ended), RESULT_PENDING while it runs (nothing written), RESULT_NO_SUCH_TASK otherwise. */
SOLVANE_API int32_t SOLVANE_CALL Net_GetSendResult(Net_SendJob* job, int32_t* result);

/* Up to four screen on/off times (text as the card takes it, passed through; null or empty to
 * leave one out) as the card's daily schedule, replacing the previous one. RESULT_NO_SWITCH_TIME
 * without any traffic when none is given; RESULT_TRANSFER_INCOMPLETE when the local copy in
 * SOLVANE_LOG_DIR cannot be written (nothing is uploaded) or the upload fails. */
SOLVANE_API int32_t SOLVANE_CALL Net_SwitchOnTime(const char* ip, const char* on0,
                                                  const char* off0, const char* on1,
                                                  const char* off1, const char* on2,
                                                  const char* off2, const char* on3,
                                                  const char* off3);
/* Uploads the update package and its digest file into the card's misc directory, then starts
 * the update. RESULT_TRANSFER_INCOMPLETE (and no start) when an upload fails; the card's code
 * when it refuses the start. */
SOLVANE_API int32_t SOLVANE_CALL Net_Update(const char* ip, const solvane_char16* package,
                                            const solvane_char16* digest);

/* ---- Server mode: the listener and its cards -----------------------------------------------
 * Cards switched to server mode (Net_SetServerMode) connect out to the host and stay connected.
 * Server_Start opens the listener; each card is then named by its 16-byte identifier, which
 * its heartbeat (every 20 s) reports. A card silent for more than 60 s is dropped from the
 * list. At most SOLVANE_SERVER_MAX_SESSIONS connections (20000) are held; more are closed at
 * once. Commands to different cards may run in parallel from any threads; commands to one card
 * take turns. */

/* What the card list reports of one card: 32 bytes. */
typedef struct CardListEntry {
  uint8_t card_id[16];   /* the card identifier, raw; all zero until its first heartbeat */
  uint8_t card_name[16]; /* zero-padded text; not terminated when all 16 bytes are used */
} CardListEntry;

/* What Server_GetCardDetails reports of one card: 72 bytes, no hidden padding. */
typedef struct ServerCardDetails {
  uint8_t card_id[16];
  uint8_t card_name[16];
  char peer_ip[16];            /* the address the card connected from, dotted */
  uint16_t peer_port;          /* and its port */
  uint16_t controller_type;    /* from the first heartbeat; 0xFFFE before it */
  uint32_t last_heard_ms_ago;  /* since the last heartbeat, or since accepted before any */
  int64_t connected_since;     /* when the connection was accepted, seconds since 1970 */
  uint8_t registered;          /* 1 once a heartbeat arrived */
  uint8_t reserved[7];
} ServerCardDetails;

/* Opens the listener on TCP `port` (low 16 bits) on every local address. 0 on success, also
 * when a listener already runs (it is kept); otherwise the socket error (an errno value, such
 * as 98 when the port is taken) and no listener. */
SOLVANE_API int32_t SOLVANE_CALL Server_Start(int32_t port);
/* Closes the listener and every card connection. Commands still running on other threads end
 * with RESULT_NO_REPLY or RESULT_NO_CONNECTION. Nothing happens without a listener. */
SOLVANE_API void SOLVANE_CALL Server_Close(void);
/* Writes one entry per connected card, oldest connection first, and returns how many. `entries`
 * must have room for every card that can connect; prefer Server_GetCardListEx. */
SOLVANE_API int32_t SOLVANE_CALL Server_GetCardList(CardListEntry* entries);
/* The same, writing at most `capacity` entries; returns the number of cards connected, which
 * may exceed `capacity` (call again with more room). `entries` may be null with capacity 0. */
SOLVANE_API int32_t SOLVANE_CALL Server_GetCardListEx(CardListEntry* entries, int32_t capacity);
/* The card list with each connection's peer, age and last heartbeat, in the same order; writes
 * at most `capacity` entries and returns the number of cards connected. */
SOLVANE_API int32_t SOLVANE_CALL Server_GetCardDetails(ServerCardDetails* entries,
                                                       int32_t capacity);

/* The server-mode twins of the direct-mode queries and controls: `card_id` (16 bytes) names a
 * connected card; RESULT_NO_CONNECTION when no connected card has it (or without a listener),
 * RESULT_INVALID_ARGUMENT for a null pointer. An output is written only when its own value was
 * read; text outputs take 128 bytes. */

/* The server address and port the card connects to. */
SOLVANE_API int32_t SOLVANE_CALL Server_GetModeinfo(const uint8_t* card_id, char* server_address,
                                                    uint16_t* server_port);
/* `card_id_out` receives the identifier the card reports of itself (16 bytes). */
SOLVANE_API int32_t SOLVANE_CALL Server_GetNetinfo(const uint8_t* card_id, uint8_t* card_id_out,
                                                   char* card_ip, char* mask, char* gateway,
                                                   uint8_t* connect_mode);
SOLVANE_API int32_t SOLVANE_CALL Server_GetScreeninfo(const uint8_t* card_id,
                                                      uint16_t* controller_type, uint16_t* width,
                                                      uint16_t* height);
SOLVANE_API int32_t SOLVANE_CALL Server_GetFirmwareinfo(const uint8_t* card_id,
                                                        char* firmware_time,
                                                        char* firmware_version);
/* Mode 0 fills values[0] (the fixed brightness); any other mode all 48 half-hour values. */
SOLVANE_API int32_t SOLVANE_CALL Server_GetBrightness(const uint8_t* card_id, uint8_t* mode,
                                                      uint8_t* values48);
SOLVANE_API int32_t SOLVANE_CALL Server_GetVolume(const uint8_t* card_id, uint8_t* volume);
SOLVANE_API int32_t SOLVANE_CALL Server_GetOnoff(const uint8_t* card_id, uint8_t* state);
/* Checked against the model the card's heartbeat reported (RESULT_BAD_SCREEN_SIZE). On success
 * the card restarts: its connection is dropped and it is unknown (RESULT_NO_CONNECTION) until
 * it has connected again and sent a heartbeat. */
SOLVANE_API int32_t SOLVANE_CALL Server_SetScreenSize(const uint8_t* card_id, int32_t width,
                                                      int32_t height);
SOLVANE_API int32_t SOLVANE_CALL Server_StopPlay(const uint8_t* card_id);
SOLVANE_API int32_t SOLVANE_CALL Server_SetVolume(const uint8_t* card_id, int32_t volume);
/* `table` is 96 bytes, passed to the card unchanged. */
SOLVANE_API int32_t SOLVANE_CALL Server_AdjustBrightness(const uint8_t* card_id, int32_t mode,
                                                         const uint8_t* table);
/* Sets the card's clock to this host's local time. */
SOLVANE_API int32_t SOLVANE_CALL Server_TimeCorrect(const uint8_t* card_id);
SOLVANE_API int32_t SOLVANE_CALL Server_OpenScreen(const uint8_t* card_id);
SOLVANE_API int32_t SOLVANE_CALL Server_CloseScreen(const uint8_t* card_id);

/* ---- Server mode: deliveries through an FTP relay -------------------------------------------
 * A card in server mode fetches files from an FTP server both sides reach (the relay): the SDK
 * uploads there, then hands the card a task document naming what to download. The relay's
 * address is dotted IPv4 text; its user name and password take at most 16 bytes each (longer
 * ones are RESULT_INVALID_ARGUMENT before anything is sent). The password is never logged. */

typedef struct Server_SendJob Server_SendJob;

/* As Net_SendPrograms, through the relay: the card downloads once the upload is complete and
 * then plays the list. Returns the job, or null with the reason in `*result` (RESULT_FTP_LOGIN_
 * FAILED when the relay refuses the account, RESULT_NO_CONNECTION without the card, ...). */
SOLVANE_API Server_SendJob* SOLVANE_CALL Server_SendPrograms(
    const uint8_t* card_id, uint32_t storage, KZ_Playlist* playlist,
    const solvane_char16* working_dir, const char* relay_ip, int32_t relay_port,
    const char* relay_user, const char* relay_password, int32_t* result);
/* The relay upload: the share of tasks done and the current file's percent; returns the job's
 * result so far (0 while it runs), RESULT_NO_SUCH_TASK once it has ended. */
SOLVANE_API int32_t SOLVANE_CALL Server_GetSendProcess(Server_SendJob* job,
                                                       int32_t* overall_percent,
                                                       int32_t* file_percent);
/* The card's download in percent; 0, or RESULT_NO_SUCH_TASK once the job has ended. */
SOLVANE_API int32_t SOLVANE_CALL Server_GetDownProcess(Server_SendJob* job, int32_t* percent);
/* Stops the job (upload aborted, or the card's download cancelled); it ends RESULT_CANCELLED.
 * 0 when the job was running, RESULT_NO_SUCH_TASK otherwise. */
SOLVANE_API int32_t SOLVANE_CALL Server_CancelSend(Server_SendJob* job);
/* How a job ended: 0 with its final code in `*result` (kept for the last 1024 jobs),
 * RESULT_PENDING while it runs, RESULT_NO_SUCH_TASK otherwise. */
SOLVANE_API int32_t SOLVANE_CALL Server_GetSendResult(Server_SendJob* job, int32_t* result);

/* Up to four screen on/off times (null to leave one out) as the card's daily schedule; returns
 * once the card has taken it. RESULT_NO_SWITCH_TIME when none is given, RESULT_TRANSFER_
 * INCOMPLETE when the task cannot be written locally or put onto the relay. */
SOLVANE_API int32_t SOLVANE_CALL Server_SwitchOnTime(
    const uint8_t* card_id, const char* on0, const char* off0, const char* on1, const char* off1,
    const char* on2, const char* off2, const char* on3, const char* off3, const char* relay_ip,
    int32_t relay_port, const char* relay_user, const char* relay_password);
/* A firmware package and its digest file (digest first, package second) into the card's misc
 * directory; returns once the card has downloaded both. */
SOLVANE_API int32_t SOLVANE_CALL Server_Update(const uint8_t* card_id,
                                               const solvane_char16* digest,
                                               const solvane_char16* package,
                                               const char* relay_ip, int32_t relay_port,
                                               const char* relay_user,
                                               const char* relay_password);

/* The dynamic-area commands over the card's connection, as their Net_ twins. */
SOLVANE_API int32_t SOLVANE_CALL Server_UpdateDynamicArea(const uint8_t* card_id,
                                                          KZ_DynamicArea* area);
SOLVANE_API int32_t SOLVANE_CALL Server_RemoveDynamicArea(const uint8_t* card_id, int32_t area);
SOLVANE_API int32_t SOLVANE_CALL _Server_SaveDynamicArea(const uint8_t* card_id, int32_t area);
SOLVANE_API int32_t SOLVANE_CALL _Server_DelSaveDynamicArea(const uint8_t* card_id);

/* ---- Time, lunar, count-down and clock areas (KZ_) ----------------------------------------
 * Areas whose content the card keeps up to date: the SDK has libchronel.so draw each one's
 * face (a background picture and a matrix file of its live fields) when the playlist is
 * written, and the card draws the time over it. Parameters 1 to 5 are x, y, width, height
 * (stored 16-bit) and transparency (8-bit). A parameter named pN is passed to the face renderer
 * unchanged at its stored width; a flag keeps 1 for any non-zero value. A null text is empty.
 * Each returns a new area, or null. Writing a playlist fails (no files listed) when
 * libchronel.so is missing or draws no face for one of these areas. */

/* A digital clock. p10, p14, p18, p21, p24 and the time difference are stored 8-bit; p11 to
 * p13, p15, p16, p19, p22, p25 are flags; p17, p20, p23, p26 are 32-bit. */
SOLVANE_API KZ_Area* SOLVANE_CALL KZ_CreateTimeArea(
    int32_t x, int32_t y, int32_t width, int32_t height, int32_t transparency,
    int32_t timediff_flag, int32_t timediff_hour, int32_t timediff_min, const solvane_char16* p9,
    int32_t p10, int32_t p11, int32_t p12, int32_t p13, int32_t p14, int32_t p15, int32_t p16,
    int32_t p17, int32_t p18, int32_t p19, int32_t p20, int32_t p21, int32_t p22, int32_t p23,
    int32_t p24, int32_t p25, int32_t p26, const solvane_char16* p27);
/* The same time area without parameters 18, 21 and 24 (passed as 0). */
SOLVANE_API KZ_Area* SOLVANE_CALL KZ_CreateCNTimeArea(
    int32_t x, int32_t y, int32_t width, int32_t height, int32_t transparency,
    int32_t timediff_flag, int32_t timediff_hour, int32_t timediff_min, const solvane_char16* p9,
    int32_t p10, int32_t p11, int32_t p12, int32_t p13, int32_t p14, int32_t p15, int32_t p16,
    int32_t p17, int32_t p19, int32_t p20, int32_t p22, int32_t p23, int32_t p25, int32_t p26,
    const solvane_char16* p27);
/* A lunar calendar date. p7, p11 8-bit; p8 to p10, p12, p13, p15, p17, p19 flags; p14, p16,
 * p18, p20 32-bit. Text p21 is passed only when p19 is set; texts longer than 259 UTF-16 units
 * reach the renderer cut to 259. */
SOLVANE_API KZ_Area* SOLVANE_CALL KZ_CreateLunarArea(
    int32_t x, int32_t y, int32_t width, int32_t height, int32_t transparency,
    const solvane_char16* p6, int32_t p7, int32_t p8, int32_t p9, int32_t p10, int32_t p11,
    int32_t p12, int32_t p13, int32_t p14, int32_t p15, int32_t p16, int32_t p17, int32_t p18,
    int32_t p19, int32_t p20, const solvane_char16* p21);
/* A count-down to (or count-up from) a target date and time, shown in the enabled units with
 * their unit texts. The target texts are written into the program document converted to the
 * code page and cut to the whole characters that fit in 63 bytes. p7, p11 8-bit; the enables
 * and p8 to p10, p12, p27 flags; p16, p28 32-bit. Text p29 is passed only when p27 is set. */
SOLVANE_API KZ_Area* SOLVANE_CALL KZ_CreateTimeCounterArea(
    int32_t x, int32_t y, int32_t width, int32_t height, int32_t transparency,
    const solvane_char16* p6, int32_t p7, int32_t p8, int32_t p9, int32_t p10, int32_t p11,
    int32_t p12, const solvane_char16* target_date, const solvane_char16* target_time,
    int32_t time_flag, int32_t p16, int32_t day_enable, const solvane_char16* day_text,
    int32_t hour_enable, const solvane_char16* hour_text, int32_t min_enable,
    const solvane_char16* min_text, int32_t sec_enable, const solvane_char16* sec_text,
    int32_t add_enable, int32_t unit_enable, int32_t p27, int32_t p28, const solvane_char16* p29);
/* An analogue clock with hands in the given colours (0x00RRGGBB) and three text blocks (texts
 * p9, p21, p33, boxes p14-p17, p26-p29, p38-p41 stored 16-bit). p6, p11-p13, p18, p23-p25,
 * p30, p35-p37 flags; p10, p20, p22, p32, p34 and the time difference 8-bit; the rest 32-bit.
 * Text p8 is passed only when p6 is set. */
SOLVANE_API KZ_Area* SOLVANE_CALL KZ_CreateClockArea(
    int32_t x, int32_t y, int32_t width, int32_t height, int32_t transparency, int32_t p6,
    int32_t p7, const solvane_char16* p8, const solvane_char16* p9, int32_t p10, int32_t p11,
    int32_t p12, int32_t p13, int32_t p14, int32_t p15, int32_t p16, int32_t p17, int32_t p18,
    int32_t p19, int32_t p20, const solvane_char16* p21, int32_t p22, int32_t p23, int32_t p24,
    int32_t p25, int32_t p26, int32_t p27, int32_t p28, int32_t p29, int32_t p30, int32_t p31,
    int32_t p32, const solvane_char16* p33, int32_t p34, int32_t p35, int32_t p36, int32_t p37,
    int32_t p38, int32_t p39, int32_t p40, int32_t p41, uint32_t hour_colour,
    uint32_t minute_colour, uint32_t second_colour, int32_t timediff_flag, int32_t timediff_hour,
    int32_t timediff_min, int32_t p48, int32_t p49, int32_t p50, int32_t p51, int32_t p52,
    int32_t p53, int32_t p54, int32_t p55, int32_t p56, const solvane_char16* p57);
/* A clock area in a fixed style: `text` in all three blocks, stacked a fifth of the height
 * high at 1/5, 3/5 and 4/5 of the height below y (the 16-bit height divided with truncation
 * toward zero), full width; s10 to s13 apply to every block, s14 to s17 to the first two.
 * `style` sets the dial's drawing values (1 in the last one for styles above 2). */
SOLVANE_API KZ_Area* SOLVANE_CALL KZ_CreateClockStyleArea(
    int32_t x, int32_t y, int32_t width, int32_t height, int32_t transparency, int32_t p6,
    int32_t p7, const solvane_char16* p8, const solvane_char16* text, int32_t s10, int32_t s11,
    int32_t s12, int32_t s13, int32_t s14, int32_t s15, int32_t s16, int32_t s17,
    uint32_t hour_colour, uint32_t minute_colour, uint32_t second_colour, int32_t timediff_flag,
    int32_t timediff_hour, int32_t timediff_min, int32_t s24, int32_t s25, int32_t s26,
    int32_t style);

/* ---- Preview ------------------------------------------------------------------------------- */

/* Draws what the card shows `time_ms` milliseconds into program `program_index` (0-based) of
 * the playlist and writes it as a PNG of the program's size to `png_path`: each area at its
 * place, a picture area's current picture by its units' stay times (repeating), a face area's
 * background picture as the face renderer drew it, a video area as a labelled frame. The
 * pictures are prepared exactly as a delivery prepares them, in a private scratch directory
 * that is removed afterwards. RESULT_INVALID_ARGUMENT for an unknown playlist, a program
 * index out of range, a negative time, a null or empty path or a media file that is missing;
 * RESULT_INTERNAL_ERROR when a picture cannot be prepared or the PNG cannot be written. */
SOLVANE_API int32_t SOLVANE_CALL KZ_RenderPreview(KZ_Playlist* playlist, int32_t program_index,
                                                  int32_t time_ms,
                                                  const solvane_char16* png_path);

/* Draws page `page_index` (0-based) of the dynamic area as the card shows it and writes it as a
 * PNG of the area's size to `png_path`, from the very page that Net_UpdateDynamicArea sends: a
 * picture page stretched to the area, a text page in its font, size (the em in pixels) and
 * colour on its background colour, wrapped at the area's width, a page the card fetches as a
 * labelled frame. The style flags and the text setting byte are not drawn. RESULT_INVALID_ARGUMENT
 * for an unknown area, a page index out of range, an area of no size or of a kind without
 * pages, a picture page holding no PNG, JPEG or BMP, or a null or empty path;
 * RESULT_INTERNAL_ERROR when the page cannot be drawn or the PNG cannot be written. */
SOLVANE_API int32_t SOLVANE_CALL KZ_RenderDynamicPreview(KZ_DynamicArea* area,
                                                         int32_t page_index,
                                                         const solvane_char16* png_path);

#ifdef __cplusplus
}
#endif

#endif /* SOLVANE_H_ */
