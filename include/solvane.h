/* solvane: host-side SDK for networked LED display controller cards.
 *
 * The one public header, and the reference for every export: what it does, its parameters
 * with their units and ranges, what it returns and which thread may call it. Plain C.
 *
 * Conventions that hold for every export unless its comment says otherwise:
 * - Results. An export returns a result code (the list below: 0 is success), a handle (null on
 *   failure) or a count. When one fails, Sdk_GetLastError says why, in one line.
 * - Threads. Any thread of the host may call any export, several at once. What the host must
 *   keep apart is said where it matters (per card in server mode, per object while it is being
 *   delivered); README.md sums it up under "Threading".
 * - Text. Wide text (solvane_char16) is zero-terminated UTF-16. Narrow text is zero-terminated
 *   bytes in the SDK's code page (SOLVANE_CODEPAGE, UTF-8 by default). Card addresses are dotted
 *   IPv4 text of at most 15 characters ("127.0.0.2"); anything else is RESULT_INVALID_ARGUMENT.
 * - Numbers. Every number is passed as 32 bits; where a comment says "stored 8-bit" or
 *   "16-bit", the SDK keeps the low 8 or 16 bits (16-bit sizes as signed values).
 * - Outputs. A null output pointer is RESULT_INVALID_ARGUMENT and nothing is sent. An output is
 *   written only once its own value was read from the card, so a failure can leave earlier
 *   outputs written and later ones untouched. Text outputs need room for 128 bytes.
 * - Colours. Dynamic-area text colours are 0x00BBGGRR (red in the low byte); clock hand colours
 *   are 0x00RRGGBB (red in the high byte). */
#ifndef SOLVANE_H_
#define SOLVANE_H_

#include <stdint.h>

/* The version of this header. Sdk_GetVersion() gives the library's, in the form of
 * SOLVANE_VERSION; a host compares the two to see that it runs the library it was built for. */
#define SOLVANE_VERSION_MAJOR 1
#define SOLVANE_VERSION_MINOR 0
#define SOLVANE_VERSION_PATCH 0
#define SOLVANE_VERSION \
  ((SOLVANE_VERSION_MAJOR << 16) | (SOLVANE_VERSION_MINOR << 8) | SOLVANE_VERSION_PATCH)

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
 * fixed: gaps stay gaps, new codes go at the end. Sdk_GetResultName and Sdk_GetResultText give
 * the name and the text of each. */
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
  X(RESULT_PENDING, 273, "the send task is still running")                             \
  X(RESULT_INTERNAL_ERROR, 274, "the SDK failed inside (out of memory or a fault)")

enum solvane_result {
#define SOLVANE_RESULT_ENUM(name, value, text) name = value,
  SOLVANE_RESULT_CODES(SOLVANE_RESULT_ENUM)
#undef SOLVANE_RESULT_ENUM
};

/* ---- Lifecycle ---------------------------------------------------------------------------- */

/* Starts the SDK: reads the settings from the environment (SOLVANE_FTP_USER, SOLVANE_CODEPAGE,
 * SOLVANE_LOG_DIR, SOLVANE_LOGIN_KEY, ...), loads libtessel.so and libchronel.so (their absence
 * shows only when a playlist needs them) and seeds the generator. Call it before any other
 * export except the four of the next section. A second call is counted; the last matching
 * Sdk_Release ends it. Any thread; not at the same time as Sdk_Release. */
SOLVANE_API void SOLVANE_CALL Sdk_Init(void);

/* Ends what Sdk_Init started; returns 0. It does not stop a server listener (call Server_Close
 * first) and does not wait for running send jobs, which finish on their own. */
SOLVANE_API int32_t SOLVANE_CALL Sdk_Release(void);

/* ---- Results, errors and the version ---------------------------------------------------------
 * These four never fail, never change the last error and may be called from any thread at any
 * time, also before Sdk_Init. */

/* The symbolic name of a result code ("RESULT_NO_REPLY"): a static string. A card's own reason
 * code (1 to 65535, none of the codes above) gives "RESULT_CARD_REASON", any other value
 * "RESULT_UNKNOWN". Never null. */
SOLVANE_API const char* SOLVANE_CALL Sdk_GetResultName(int32_t code);
/* What a result code means, in one line of English ("no usable reply from the card"): a static
 * string for the codes above. For a card's reason code it is "the card refused: reason N",
 * held in a buffer of the calling thread that stays valid until that thread's next call of
 * Sdk_GetResultText; copy it to keep it. Any other value gives "not a result code of this SDK".
 * Never null. */
SOLVANE_API const char* SOLVANE_CALL Sdk_GetResultText(int32_t code);
/* Why the calling thread's last failed call failed, in one line of UTF-8 without a line break
 * ("cannot connect to 127.0.0.2:5005: Connection refused", "image /srv/a.png: cannot read it:
 * No such file or directory"); "" before any failure. Each thread has its own: every export
 * that fails (returns a code other than RESULT_OK, or a null handle) sets it, an export that
 * succeeds leaves it as it was, so read it right after the failure. A send job keeps its own
 * cause; Net_GetSendResult and Server_GetSendResult make it the caller's when the job failed.
 * The text never holds a password or key.
 * Writes at most `capacity` - 1 bytes and a terminating NUL into `buffer`, cut before a UTF-8
 * character that does not fit. Returns the full length in bytes (without the NUL), so a result
 * >= `capacity` means it was cut; `buffer` may be null with `capacity` 0 to ask the length.
 * Returns -1, writing nothing, for a negative capacity or a null buffer with capacity > 0. */
SOLVANE_API int32_t SOLVANE_CALL Sdk_GetLastError(char* buffer, int32_t capacity);
/* The library's version as (major << 16) | (minor << 8) | patch, the form of SOLVANE_VERSION. */
SOLVANE_API int32_t SOLVANE_CALL Sdk_GetVersion(void);

/* ---- Settings ----------------------------------------------------------------------------- */

/* The account for the cards' FTP service (by default the SOLVANE_FTP_USER and
 * SOLVANE_FTP_PASSWORD settings); it stays in force across a later Sdk_Init and applies to
 * deliveries started after the call. `user` and `password` are narrow text; a null text or one
 * holding CR or LF is RESULT_INVALID_ARGUMENT. The password is never logged. */
SOLVANE_API int32_t SOLVANE_CALL Sdk_SetFtpAccount(const char* user, const char* password);

/* ---- Direct mode: discovery and addresses -------------------------------------------------- */
/* These broadcast (UDP ports 6007 and 5007) from every network adapter of the host that is up,
 * not loopback; no login is involved. */

/* What a search reports of one card: 48 bytes. */
typedef struct CardSearchEntry {
  uint8_t card_id[16];   /* the card identifier, raw */
  uint8_t card_name[16]; /* the card's name, as the card sent it */
  char ip[16];           /* the address the card states, dotted, NUL-terminated */
} CardSearchEntry;

/* The most cards a search reports; further answers are ignored. */
#define SOLVANE_SEARCH_MAX_CARDS 256

/* Searches for `seconds` (0 or more; the call takes that long) and writes one entry per card
 * that answered into `entries`, which must have room for SOLVANE_SEARCH_MAX_CARDS entries
 * (Net_SearchCardsEx, which is told the room, is the form to prefer). Returns the number of
 * cards: 0 when none answered, when the broadcast failed or when `entries` is null. */
SOLVANE_API int32_t SOLVANE_CALL Net_SearchCards(CardSearchEntry* entries, int32_t seconds);
/* The same, writing at most `capacity` entries; returns how many it wrote. */
SOLVANE_API int32_t SOLVANE_CALL Net_SearchCardsEx(CardSearchEntry* entries, int32_t capacity,
                                                   int32_t seconds);
/* The address the card with this 16-byte identifier answers from, written to `ip` (room for 16
 * bytes, NUL-terminated). RESULT_NO_REPLY after about 2 s when no such card answered, and `ip`
 * is untouched. */
SOLVANE_API int32_t SOLVANE_CALL Net_GetIp(const uint8_t* card_id, char* ip);
/* Static addressing (`ip`, `mask`, `gateway`, dotted IPv4 each) for whichever card hears the
 * broadcast: meant for a network with one card. Malformed text is RESULT_INVALID_ARGUMENT and
 * nothing is sent. */
SOLVANE_API int32_t SOLVANE_CALL _Net_SetAnyStaticip(const char* ip, const char* mask,
                                                     const char* gateway);
/* Automatic addressing (DHCP) for whichever card hears the broadcast. */
SOLVANE_API int32_t SOLVANE_CALL _Net_SetAnyAutoip(void);
/* The same two for the one card with this 16-byte identifier; the others ignore it. */
SOLVANE_API int32_t SOLVANE_CALL Net_SetStaticip(const uint8_t* card_id, const char* ip,
                                                 const char* mask, const char* gateway);
SOLVANE_API int32_t SOLVANE_CALL Net_SetAutoip(const uint8_t* card_id);

/* ---- Direct mode: queries and controls ------------------------------------------------------ */
/* `ip` is the card's address. Each call connects to the card's command port (TCP 5005, given up
 * after 3 s: RESULT_NO_CONNECTION), reads its controller type, logs in, runs its commands
 * (each answered within 10 s, else RESULT_NO_REPLY), logs out and closes. */

/* Whether the card works in server mode: `client_mode` 1 when it connects out to a server
 * (then `server_address`, 128 bytes, and `server_port` are written too), 0 in direct mode. */
SOLVANE_API int32_t SOLVANE_CALL Net_GetModeinfo(const char* ip, uint8_t* client_mode,
                                                 char* server_address, uint16_t* server_port);
/* The card's network settings: `card_id` (16 bytes), `card_ip`, `mask` and `gateway` (dotted
 * text, 128 bytes each) and `address_mode`, the card's own value ("ConnectMode": how it gets
 * its address). */
SOLVANE_API int32_t SOLVANE_CALL Net_GetNetinfo(const char* ip, uint8_t* card_id, char* card_ip,
                                                char* mask, char* gateway, uint8_t* address_mode);
/* The card's model (`controller_type`, such as 0x0358) and screen size in pixels. */
SOLVANE_API int32_t SOLVANE_CALL Net_GetScreeninfo(const char* ip, uint16_t* controller_type,
                                                   uint16_t* width, uint16_t* height);
/* The firmware's build time and version, as texts of up to 127 bytes (128 bytes of room each). */
SOLVANE_API int32_t SOLVANE_CALL Net_GetFirmwareinfo(const char* ip, char* firmware_time,
                                                     char* firmware_version);
/* The brightness `mode`: 0 one fixed value, written to values48[0]; any other value a value per
 * half hour of the day, written to all 48 bytes of `values48` in the card's order. */
SOLVANE_API int32_t SOLVANE_CALL Net_GetBrightness(const char* ip, uint8_t* mode,
                                                   uint8_t* values48);
/* The card's sound volume, as the card counts it. */
SOLVANE_API int32_t SOLVANE_CALL Net_GetVolume(const char* ip, uint8_t* volume);
/* The screen's power `state`, as the card reports it: what Net_OpenScreen (1) or
 * Net_CloseScreen (0) set last. */
SOLVANE_API int32_t SOLVANE_CALL Net_GetOnoff(const char* ip, uint8_t* state);

/* Direct mode (Net_SetClientMode) or server mode (Net_SetServerMode: the card connects out to
 * `server_ip`:`server_port`, low 16 bits, and heartbeats every 20 s). The card restarts: the call
 * returns about 13 s after the card acknowledged. */
SOLVANE_API int32_t SOLVANE_CALL Net_SetClientMode(const char* ip);
SOLVANE_API int32_t SOLVANE_CALL Net_SetServerMode(const char* ip, const char* server_ip,
                                                   int32_t server_port);
/* The screen size in pixels, taken as signed 16-bit values and checked against the card's model
 * before it is sent (RESULT_BAD_SCREEN_SIZE; the last error names the limit):
 *   0x0158: width 64..384,  height 32..384
 *   0x0258: width 64..384,  height 32..256
 *   0x0358: width 64..2048, height 32..1024, at most 480000 pixels
 *   0x0458: width 128..1920, height 96..1024, at most 921600 pixels
 *   0x0558: width 128..1920, height 96..1024, at most 1966080 pixels
 *   0x0658: width 128..1920, height 96..1024, at most 480000 pixels
 *   0x0758: width 128..4080, height 96..2048, at most 4147200 pixels
 * Other models are sent any size. The types 0x0158 and 0x0258 take the size at once; the others
 * of the family 0x0358 to 0x1258 and 0x2258 to 0x2458 restart (the call takes about 13 s more);
 * for any other model the size is sent and the call ends RESULT_REFUSED, as the SDK knows no
 * way to finish the change there. */
SOLVANE_API int32_t SOLVANE_CALL Net_SetScreenSize(const char* ip, int32_t width, int32_t height);
/* Stops playing programs. */
SOLVANE_API int32_t SOLVANE_CALL Net_StopPlay(const char* ip);
/* The sound volume (stored 8-bit), as the card counts it. */
SOLVANE_API int32_t SOLVANE_CALL Net_SetVolume(const char* ip, int32_t volume);
/* The brightness `mode` (stored 8-bit; 0 one fixed value, else per half hour) and its 96-byte
 * `table`, passed to the card unchanged (Net_GetBrightness reads the values back). */
SOLVANE_API int32_t SOLVANE_CALL Net_AdjustBrightness(const char* ip, int32_t mode,
                                                      const uint8_t* table);
/* Sets the card's clock to this host's local time. */
SOLVANE_API int32_t SOLVANE_CALL Net_TimeCorrect(const char* ip);
/* Switches the screen on, or off. */
SOLVANE_API int32_t SOLVANE_CALL Net_OpenScreen(const char* ip);
SOLVANE_API int32_t SOLVANE_CALL Net_CloseScreen(const char* ip);
/* Locks the program the card plays: `value` (stored 16-bit) and `flag` (stored 8-bit) are the
 * card's lock settings, sent unchanged. Net_UnLockProgram releases the lock. */
SOLVANE_API int32_t SOLVANE_CALL Net_LockProgram(const char* ip, int32_t value, int32_t flag);
SOLVANE_API int32_t SOLVANE_CALL Net_UnLockProgram(const char* ip);

/* ---- Composition (KZ_) -------------------------------------------------------------------
 * A host builds a playlist of programs, each a set of areas, and hands the playlist to a
 * delivery export. Handles are checked against the objects the SDK created: a null, destroyed
 * or wrong-kind handle is ignored by the add and destroy exports. Adding a program or area
 * gives it to the parent: the parent then owns it, destroying it alone is ignored, and adding
 * it to a second parent is refused. Positions and sizes are pixels, stored 16-bit (signed);
 * transparency is stored 8-bit and written as it is. Every export may be called from any
 * thread; a playlist being delivered is locked for the delivery's preparation, so changes made
 * meanwhile wait and reach the next delivery.
 *
 * Values the SDK passes to the card unchanged, at the width given (the card defines their
 * meaning; the SDK checks none of them):
 *   play mode, play time, play week   KZ_PlaylistAddProgram; "play_mode", "play_time" and
 *                                     "play_week" of the playlist document
 *   display effect, speed, stay time  picture units; "display_effects", "display_speed" and
 *                                     "stay_time" of every picture a unit gives (the pages of a
 *                                     text unit all carry the unit's)
 *   scale mode, volume                video units; "scale_mode", "volume"
 * What the SDK itself reads of them: window type 3 makes a picture area's text pages PNG (BMP
 * otherwise); display effects 46 and 47 render a text unit unscrolled (libtessel.so's
 * "showstunt" 0, 1 for any other effect). */

typedef struct KZ_Playlist KZ_Playlist;
typedef struct KZ_Program KZ_Program;
typedef struct KZ_Area KZ_Area; /* any kind of area */

/* A new empty playlist, or null when memory runs out. */
SOLVANE_API KZ_Playlist* SOLVANE_CALL KZ_CreatePlaylist(void);
/* A new program of `width` x `height` pixels with no areas, or null. */
SOLVANE_API KZ_Program* SOLVANE_CALL KZ_CreateProgram(int32_t width, int32_t height);
/* Appends `program` to `playlist`, named "program_" + its position (0 for the first) and
 * ordered by it. `play_mode` and `play_week` are stored 8-bit, `play_time` 32-bit. The four
 * schedule texts (null for empty) are converted to the code page and passed unchanged into the
 * playlist document; one longer than 63 bytes after conversion is cut to the longest run of
 * whole characters that fits in 63 bytes. */
SOLVANE_API void SOLVANE_CALL KZ_PlaylistAddProgram(
    KZ_Playlist* playlist, KZ_Program* program, int32_t play_mode, uint32_t play_time,
    const solvane_char16* aging_start_time, const solvane_char16* aging_stop_time,
    const solvane_char16* period_on_time, const solvane_char16* period_off_time, int32_t play_week);
/* Appends `area` to `program`; it is written at its position in the program (its z-order,
 * 1 for the first). */
SOLVANE_API void SOLVANE_CALL KZ_ProgramAddArea(KZ_Program* program, KZ_Area* area);
/* A new video area at `x`, `y` of `width` x `height` pixels, or null. Transparency is kept but
 * not written. */
SOLVANE_API KZ_Area* SOLVANE_CALL KZ_CreateVideoArea(int32_t x, int32_t y, int32_t width,
                                                     int32_t height, int32_t transparency);
/* Appends a video file (`path` copied; the file is sent as it is) with its `scale_mode` and
 * `volume` (stored 8-bit each); ignored for an area of another kind. The card-side name keeps
 * the text from the last "." of the file name. A missing file fails the delivery. */
SOLVANE_API void SOLVANE_CALL KZ_VideoAreaAddUnit(KZ_Area* area, const solvane_char16* path,
                                                  int32_t scale_mode, int32_t volume);
/* A new picture area at `x`, `y` of `width` x `height` pixels, or null. Its pictures are
 * prepared at exactly that size when the playlist is written: image units as BMP, the pages of
 * text units as BMP, or PNG when `window_type` (stored 8-bit) is 3. `reserved` is kept and
 * never used. */
SOLVANE_API KZ_Area* SOLVANE_CALL KZ_CreatePicArea(int32_t x, int32_t y, int32_t width,
                                                   int32_t height, int32_t transparency,
                                                   int32_t window_type, int32_t reserved);
/* Append a unit (`path` copied): an image file in any common format (JPEG, PNG, GIF, BMP, WebP,
 * TIFF, ...), drawn upright by its EXIF orientation and squeezed to the area; or a text or RTF
 * document (.rtf, .txs, .txf, .grd), rendered by libtessel.so into one picture per page.
 * `effect` and `speed` are stored 8-bit, `stay_time` 16-bit unsigned (the card's unit of time).
 * Ignored for an area of another kind. A file that cannot be read, or a text unit without
 * libtessel.so, fails the delivery with the cause in the last error. */
SOLVANE_API void SOLVANE_CALL KZ_PicAreaAddImageUnit(KZ_Area* area, const solvane_char16* path,
                                                     int32_t effect, int32_t speed,
                                                     int32_t stay_time);
SOLVANE_API void SOLVANE_CALL KZ_PicAreaAddRtfUnit(KZ_Area* area, const solvane_char16* path,
                                                   int32_t effect, int32_t speed,
                                                   int32_t stay_time);
/* Destroys a playlist with everything in it, or a program, area or dynamic area that was never
 * added to a parent. KZ_DestroyDynamic is the same entry point. A null or unknown handle is
 * ignored. */
SOLVANE_API void SOLVANE_CALL KZ_DestroyPlaylist(void* handle);
SOLVANE_API void SOLVANE_CALL KZ_DestroyDynamic(void* handle);

/* ---- Dynamic areas -------------------------------------------------------------------------- */
/* A rectangle of the card's screen whose pages the host pushes directly, without a delivery.
 * An area holds pages of its one kind (`page_kind`): 0 pictures, 1 styled text, 2 pictures and
 * 3 texts the card fetches from an address. Every add copies the caller's data and returns the
 * page's number plus one, or 0 when the area is no live dynamic area or the page is of another
 * kind. Texts longer than their fields are cut: tags at 8 bytes, access texts at 16, addresses
 * at 128. An area is sent with Net_UpdateDynamicArea or Server_UpdateDynamicArea, as often as
 * wanted, and freed with KZ_DestroyDynamic.
 *
 * The values below that the comments call the card's go into the card's area header or page
 * record unchanged, at the width given; the SDK gives them no meaning. */
typedef struct KZ_DynamicArea KZ_DynamicArea;

/* A new area, or null. `number` (stored 8-bit) names it for the remove and save exports; `x`,
 * `y`, `width`, `height` are pixels (16-bit). The six display settings are the card's, placed in
 * the 27-byte area header at the byte offset their names give (bytes: 8-bit; words: 16-bit).
 * `reference_word` (16-bit) is sent for page kinds 2 and 3 only (0 otherwise). */
SOLVANE_API KZ_DynamicArea* SOLVANE_CALL KZ_CreateDynamicArea(
    int32_t number, int32_t x, int32_t y, int32_t width, int32_t height, int32_t header_byte9,
    int32_t header_byte10, int32_t header_word11, int32_t header_byte13, int32_t header_byte14,
    int32_t header_word15, int32_t page_kind, int32_t reference_word);
/* A picture page (kind 0): `length` bytes of picture `data` in a format the card shows, with the
 * card's `page_word` (16-bit), `page_byte1`, `page_byte2` (8-bit) and `tag` (8 bytes). A negative
 * length, or null data with a positive length, adds nothing. */
SOLVANE_API int32_t SOLVANE_CALL KZ_DynamicAreaAddPicPage(KZ_DynamicArea* area, int32_t page_word,
                                                          int32_t page_byte1, int32_t page_byte2,
                                                          const char* tag, int32_t length,
                                                          const uint8_t* data);
/* A text page (kind 1): `text` drawn in `font` (a font name) at `font_size` in `colour`
 * (0x00BBGGRR) on `background` (its top byte is sent as 0xFF), with the five style switches
 * (nonzero for on) and the card's `page_word`, `page_byte1`, `page_byte2` and `text_setting`
 * (8-bit). A line feed in the text starts a new line. */
SOLVANE_API int32_t SOLVANE_CALL KZ_DynamicAreaAddStrPage(
    KZ_DynamicArea* area, int32_t page_word, int32_t page_byte1, int32_t page_byte2,
    uint32_t background, int32_t text_setting, int32_t bold, int32_t italic, int32_t underline,
    int32_t strikeout, int32_t outline, const solvane_char16* text, uint32_t colour,
    const solvane_char16* font, int32_t font_size);
/* A text the card fetches (kind 3) from `address`, with the access texts `access_user` and
 * `access_password` as the card needs them (sent to the card as given; the SDK logs neither), on
 * `background`, with the card's `page_word`, `page_byte1`, `page_byte2`, `record_byte` and
 * `text_setting`. */
SOLVANE_API int32_t SOLVANE_CALL KZ_DynamicAreaAddStrRefPage(
    KZ_DynamicArea* area, int32_t page_word, int32_t page_byte1, int32_t page_byte2,
    int32_t record_byte, uint32_t background, int32_t text_setting, const char* access_user,
    const char* access_password, const char* address);
/* A picture the card fetches (kind 2) from `address` ("http..." or "ftp..."), with the access
 * texts, the `tag` and the card's page values as above. */
SOLVANE_API int32_t SOLVANE_CALL KZ_DynamicAreaAddPicRefPage(
    KZ_DynamicArea* area, int32_t page_word, int32_t page_byte1, int32_t page_byte2,
    const char* tag, const char* access_user, const char* access_password, const char* address);

/* Shows the area on the card, replacing an area of the same number (RESULT_INVALID_ARGUMENT
 * for a handle that is no live dynamic area). The area stays the host's. */
SOLVANE_API int32_t SOLVANE_CALL Net_UpdateDynamicArea(const char* ip, KZ_DynamicArea* area);
/* Removes the area with this `area` number (0 to 255), or every area for -1. */
SOLVANE_API int32_t SOLVANE_CALL Net_RemoveDynamicArea(const char* ip, int32_t area);
/* Asks the card to keep the area with this number across restarts; and to forget every area it
 * kept. */
SOLVANE_API int32_t SOLVANE_CALL _Net_SaveDynamicArea(const char* ip, int32_t area);
SOLVANE_API int32_t SOLVANE_CALL _Net_DelSaveDynamicArea(const char* ip);

/* ---- Direct mode: delivery -------------------------------------------------------------------
 * Net_SendPrograms prepares the card, writes the playlist's documents into `working_dir`, checks
 * the card's storage and FTP login, and returns a send job whose worker uploads the files (three
 * attempts, each resuming) and makes the card play the list. A job's handle is never reused, so
 * a stale one is RESULT_NO_SUCH_TASK, never another job. Any thread may poll, cancel or read any
 * job. Send one playlist at a time to one card: a second delivery to the same card while one
 * runs stops the card's playback under it.
 *
 * Storage indexes: 0 "flash", 1 "sd", 2 "usb1", 3 "emmc". */

typedef struct Net_SendJob Net_SendJob;

/* Starts a delivery of `playlist` to the card at `ip`, into `storage` (0 to 3; the card is
 * switched to it first when it plays from another), its files written into the host's
 * `working_dir` (wide text; created when missing; one delivery at a time uses it, the files
 * stay). Returns the job, or null with the reason
 * in `*result` (RESULT_INVALID_ARGUMENT for a storage above 3, a bad address, a null or unknown
 * playlist, a null directory or a media file that is missing; RESULT_STORAGE_FULL,
 * RESULT_FTP_LOGIN_FAILED, a card's code). `*result` is 0 when a job started; a null `result`
 * starts nothing. */
SOLVANE_API Net_SendJob* SOLVANE_CALL Net_SendPrograms(const char* ip, uint32_t storage,
                                                       KZ_Playlist* playlist,
                                                       const solvane_char16* working_dir,
                                                       int32_t* result);
/* The upload's progress: `overall_percent`, the share of the job's transfers done (0 to 100),
 * and `file_percent`, the current file's (0 to 100). Returns the job's result so far (0 while
 * it runs); RESULT_NO_SUCH_TASK, outputs untouched, once the job has ended. */
SOLVANE_API int32_t SOLVANE_CALL Net_GetSendProcess(Net_SendJob* job, int32_t* overall_percent,
                                                    int32_t* file_percent);
/* Stops the job: its transfer is aborted, the card plays again, and it ends RESULT_CANCELLED.
 * 0 when the job was running, RESULT_NO_SUCH_TASK otherwise. Returns at once; the job ends on
 * its worker soon after. */
SOLVANE_API int32_t SOLVANE_CALL Net_CancelSend(Net_SendJob* job);
/* How a job ended: 0 with its final code in `*result` (kept for the last 1024 jobs that ended),
 * RESULT_PENDING while it runs (nothing written), RESULT_NO_SUCH_TASK otherwise. When the job
 * failed, its cause becomes the calling thread's last error. */
SOLVANE_API int32_t SOLVANE_CALL Net_GetSendResult(Net_SendJob* job, int32_t* result);

/* Up to four screen on/off pairs as the card's daily schedule, replacing the previous one:
 * `on0`..`on3` switch the screen on, `off0`..`off3` off, each a time text as the card takes it
 * (passed through, such as "08:00:00"); null or empty to leave one out. RESULT_NO_SWITCH_TIME
 * without any traffic when none is given; RESULT_TRANSFER_INCOMPLETE when the local copy in
 * SOLVANE_LOG_DIR cannot be written (nothing is uploaded) or the upload fails. */
SOLVANE_API int32_t SOLVANE_CALL Net_SwitchOnTime(const char* ip, const char* on0, const char* off0,
                                                  const char* on1, const char* off1,
                                                  const char* on2, const char* off2,
                                                  const char* on3, const char* off3);
/* Uploads the update `package` and its `digest` file (local paths, wide text; card-side names
 * of at most 259 bytes) into the card's misc directory, then starts the update. Returns when
 * the card has taken the start. RESULT_TRANSFER_INCOMPLETE (and no start) when an upload fails;
 * the card's code when it refuses the start. */
SOLVANE_API int32_t SOLVANE_CALL Net_Update(const char* ip, const solvane_char16* package,
                                            const solvane_char16* digest);

/* ---- Server mode: the listener and its cards -----------------------------------------------
 * Cards switched to server mode (Net_SetServerMode) connect out to the host and stay connected.
 * Server_Start opens the listener; each card is then named by its 16-byte identifier, which
 * its heartbeat (every 20 s) reports. A card silent for more than 60 s is dropped from the
 * list. At most SOLVANE_SERVER_MAX_SESSIONS connections (20000) are held; more are closed at
 * once. Commands to different cards may run in parallel from any threads; commands to one card
 * take turns (a command waits up to 60 s for the one before, else RESULT_NO_REPLY). */

/* What the card list reports of one card: 32 bytes. */
typedef struct CardListEntry {
  uint8_t card_id[16];   /* the card identifier, raw; all zero until its first heartbeat */
  uint8_t card_name[16]; /* zero-padded text; not terminated when all 16 bytes are used */
} CardListEntry;

/* What Server_GetCardDetails reports of one card: 72 bytes, no hidden padding. */
typedef struct ServerCardDetails {
  uint8_t card_id[16];
  uint8_t card_name[16];
  char peer_ip[16];           /* the address the card connected from, dotted */
  uint16_t peer_port;         /* and its port */
  uint16_t controller_type;   /* from the first heartbeat; 0xFFFE before it */
  uint32_t last_heard_ms_ago; /* since the last heartbeat, or since accepted before any */
  int64_t connected_since;    /* when the connection was accepted, seconds since 1970 */
  uint8_t registered;         /* 1 once a heartbeat arrived */
  uint8_t reserved[7];
} ServerCardDetails;

/* Opens the listener on TCP `port` (low 16 bits) on every local address. 0 on success, also
 * when a listener already runs (it is kept); otherwise the socket error (an errno value, such
 * as 98 when the port is taken) and no listener. Any thread; one listener per process. */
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

/* The server-mode twins of the direct-mode queries and controls, with the same outputs and
 * values: `card_id` (16 bytes) names a connected card; RESULT_NO_CONNECTION when no connected
 * card has it (or without a listener). Each logs in over the card's connection, runs its
 * commands and logs out; the connection stays. */

/* The server address and port the card connects to. */
SOLVANE_API int32_t SOLVANE_CALL Server_GetModeinfo(const uint8_t* card_id, char* server_address,
                                                    uint16_t* server_port);
/* `card_id_out` receives the identifier the card reports of itself (16 bytes); `connect_mode`
 * the card's address mode value. */
SOLVANE_API int32_t SOLVANE_CALL Server_GetNetinfo(const uint8_t* card_id, uint8_t* card_id_out,
                                                   char* card_ip, char* mask, char* gateway,
                                                   uint8_t* connect_mode);
SOLVANE_API int32_t SOLVANE_CALL Server_GetScreeninfo(const uint8_t* card_id,
                                                      uint16_t* controller_type, uint16_t* width,
                                                      uint16_t* height);
SOLVANE_API int32_t SOLVANE_CALL Server_GetFirmwareinfo(const uint8_t* card_id, char* firmware_time,
                                                        char* firmware_version);
/* Mode 0 fills values48[0] (the fixed brightness); any other mode all 48 half-hour values. */
SOLVANE_API int32_t SOLVANE_CALL Server_GetBrightness(const uint8_t* card_id, uint8_t* mode,
                                                      uint8_t* values48);
SOLVANE_API int32_t SOLVANE_CALL Server_GetVolume(const uint8_t* card_id, uint8_t* volume);
SOLVANE_API int32_t SOLVANE_CALL Server_GetOnoff(const uint8_t* card_id, uint8_t* state);
/* Checked against the model the card's heartbeat reported (RESULT_BAD_SCREEN_SIZE, limits as for
 * Net_SetScreenSize). On success the card restarts: its connection is dropped and it is unknown
 * (RESULT_NO_CONNECTION) until it has connected again and sent a heartbeat. */
SOLVANE_API int32_t SOLVANE_CALL Server_SetScreenSize(const uint8_t* card_id, int32_t width,
                                                      int32_t height);
SOLVANE_API int32_t SOLVANE_CALL Server_StopPlay(const uint8_t* card_id);
SOLVANE_API int32_t SOLVANE_CALL Server_SetVolume(const uint8_t* card_id, int32_t volume);
/* `mode` stored 8-bit; `table` is 96 bytes, passed to the card unchanged. */
SOLVANE_API int32_t SOLVANE_CALL Server_AdjustBrightness(const uint8_t* card_id, int32_t mode,
                                                         const uint8_t* table);
/* Sets the card's clock to this host's local time. */
SOLVANE_API int32_t SOLVANE_CALL Server_TimeCorrect(const uint8_t* card_id);
SOLVANE_API int32_t SOLVANE_CALL Server_OpenScreen(const uint8_t* card_id);
SOLVANE_API int32_t SOLVANE_CALL Server_CloseScreen(const uint8_t* card_id);

/* ---- Server mode: deliveries through an FTP relay -------------------------------------------
 * A card in server mode fetches files from an FTP server both sides reach (the relay): the SDK
 * uploads there, then hands the card a task document naming what to download. The relay's
 * address (`relay_ip`) is dotted IPv4 text and `relay_port` its TCP port (low 16 bits); its user
 * name and password take at most 16 bytes each (longer ones are RESULT_INVALID_ARGUMENT before
 * anything is sent). The password is never logged. */

typedef struct Server_SendJob Server_SendJob;

/* As Net_SendPrograms, through the relay: the card downloads once the upload is complete and
 * then plays the list. Returns the job, or null with the reason in `*result` (RESULT_FTP_LOGIN_
 * FAILED when the relay refuses the account, RESULT_NO_CONNECTION without the card, ...). */
SOLVANE_API Server_SendJob* SOLVANE_CALL
Server_SendPrograms(const uint8_t* card_id, uint32_t storage, KZ_Playlist* playlist,
                    const solvane_char16* working_dir, const char* relay_ip, int32_t relay_port,
                    const char* relay_user, const char* relay_password, int32_t* result);
/* The relay upload: the share of tasks done and the current file's percent (0 to 100 each);
 * returns the job's result so far (0 while it runs), RESULT_NO_SUCH_TASK once it has ended. */
SOLVANE_API int32_t SOLVANE_CALL Server_GetSendProcess(Server_SendJob* job,
                                                       int32_t* overall_percent,
                                                       int32_t* file_percent);
/* The card's download in `percent` (0 to 100); returns 0, or RESULT_NO_SUCH_TASK once the job
 * has ended. */
SOLVANE_API int32_t SOLVANE_CALL Server_GetDownProcess(Server_SendJob* job, int32_t* percent);
/* Stops the job (upload aborted, or the card's download cancelled); it ends RESULT_CANCELLED.
 * 0 when the job was running, RESULT_NO_SUCH_TASK otherwise. */
SOLVANE_API int32_t SOLVANE_CALL Server_CancelSend(Server_SendJob* job);
/* How a job ended: 0 with its final code in `*result` (kept for the last 1024 jobs),
 * RESULT_PENDING while it runs, RESULT_NO_SUCH_TASK otherwise. When the job failed, its cause
 * becomes the calling thread's last error. */
SOLVANE_API int32_t SOLVANE_CALL Server_GetSendResult(Server_SendJob* job, int32_t* result);

/* Up to four screen on/off pairs (as Net_SwitchOnTime; null to leave one out) as the card's daily
 * schedule; returns once the card has taken it. RESULT_NO_SWITCH_TIME when none is given,
 * RESULT_TRANSFER_INCOMPLETE when the task cannot be written locally or put onto the relay. */
SOLVANE_API int32_t SOLVANE_CALL Server_SwitchOnTime(
    const uint8_t* card_id, const char* on0, const char* off0, const char* on1, const char* off1,
    const char* on2, const char* off2, const char* on3, const char* off3, const char* relay_ip,
    int32_t relay_port, const char* relay_user, const char* relay_password);
/* A firmware package and its digest file (local paths, wide text; digest first, package second)
 * into the card's misc directory through the relay; returns once the card has downloaded both.
 * A file that cannot be read is RESULT_INVALID_ARGUMENT. */
SOLVANE_API int32_t SOLVANE_CALL Server_Update(const uint8_t* card_id, const solvane_char16* digest,
                                               const solvane_char16* package, const char* relay_ip,
                                               int32_t relay_port, const char* relay_user,
                                               const char* relay_password);

/* The dynamic-area commands over the card's connection, as their Net_ twins. */
SOLVANE_API int32_t SOLVANE_CALL Server_UpdateDynamicArea(const uint8_t* card_id,
                                                          KZ_DynamicArea* area);
SOLVANE_API int32_t SOLVANE_CALL Server_RemoveDynamicArea(const uint8_t* card_id, int32_t area);
SOLVANE_API int32_t SOLVANE_CALL _Server_SaveDynamicArea(const uint8_t* card_id, int32_t area);
SOLVANE_API int32_t SOLVANE_CALL _Server_DelSaveDynamicArea(const uint8_t* card_id);

/* ---- Time, lunar, count-down and clock areas (KZ_) ----------------------------------------
 * Areas whose content the card keeps up to date: when the playlist is written, libchronel.so
 * draws each one's face (a background picture, and a matrix file saying where the card draws
 * its live fields) and the card draws the time over it. Each export returns a new area, or
 * null. Writing a playlist fails (no files listed; the last error says which area) when
 * libchronel.so is missing or draws no face for one of these areas.
 *
 * Common parameters: `x`, `y`, `width`, `height` in pixels (16-bit) and `transparency` (8-bit);
 * the time difference (`timediff_flag` nonzero to shift the card's clock by `timediff_hour`
 * hours and `timediff_min` minutes, 8-bit each) is written into the program document as well.
 * A null text is empty.
 *
 * The other values are the face's: each is stored at its width (font sizes, formats and
 * layouts 8-bit; switches as 0 or 1 for zero or nonzero; colours and styles 32-bit) and handed
 * to the face renderer unchanged. A text group is a text with its font size and bold, italic and
 * underline switches; an item is a switch that shows it, its colour and (time areas) its
 * format. libchronel.so draws the upper and lower texts (or the clock's three blocks, in their
 * boxes) and the clock's dial and hands in their colours; the card draws the live fields. */

/* A digital clock: an upper text group, three items (date, week day, time of day), a lower text
 * with its switch and colour. */
SOLVANE_API KZ_Area* SOLVANE_CALL
KZ_CreateTimeArea(int32_t x, int32_t y, int32_t width, int32_t height, int32_t transparency,
                  int32_t timediff_flag, int32_t timediff_hour, int32_t timediff_min,
                  const solvane_char16* upper_text, int32_t upper_font_size, int32_t upper_bold,
                  int32_t upper_italic, int32_t upper_underline, int32_t layout, int32_t multi_line,
                  int32_t date_shown, int32_t date_colour, int32_t date_format, int32_t week_shown,
                  int32_t week_colour, int32_t week_format, int32_t clock_shown,
                  int32_t clock_colour, int32_t clock_format, int32_t lower_text_shown,
                  int32_t lower_text_colour, const solvane_char16* lower_text);
/* The same time area with the three formats left at 0. */
SOLVANE_API KZ_Area* SOLVANE_CALL KZ_CreateCNTimeArea(
    int32_t x, int32_t y, int32_t width, int32_t height, int32_t transparency,
    int32_t timediff_flag, int32_t timediff_hour, int32_t timediff_min,
    const solvane_char16* upper_text, int32_t upper_font_size, int32_t upper_bold,
    int32_t upper_italic, int32_t upper_underline, int32_t layout, int32_t multi_line,
    int32_t date_shown, int32_t date_colour, int32_t week_shown, int32_t week_colour,
    int32_t clock_shown, int32_t clock_colour, int32_t lower_text_shown, int32_t lower_text_colour,
    const solvane_char16* lower_text);
/* A lunar calendar date: an upper text group, three items (year, lunar date, solar term), a
 * lower text passed only when `lower_text_shown` is set. Texts longer than 259 UTF-16 units
 * reach the renderer cut to 259. */
SOLVANE_API KZ_Area* SOLVANE_CALL KZ_CreateLunarArea(
    int32_t x, int32_t y, int32_t width, int32_t height, int32_t transparency,
    const solvane_char16* upper_text, int32_t upper_font_size, int32_t upper_bold,
    int32_t upper_italic, int32_t upper_underline, int32_t layout, int32_t multi_line,
    int32_t year_shown, int32_t year_colour, int32_t date_shown, int32_t date_colour,
    int32_t term_shown, int32_t term_colour, int32_t lower_text_shown, int32_t lower_text_colour,
    const solvane_char16* lower_text);
/* A count-down to (or count-up from) `target_date` and `target_time` (texts as the card takes
 * them, written into the program document converted to the code page and cut to the whole
 * characters that fit in 63 bytes), shown in the units whose `..._enable` is set, each followed
 * by its unit text. `time_flag`, `add_enable` and `unit_enable` are written into the program
 * document as switches for the card. With an upper text group, the count's colour (32-bit) and
 * a lower text passed only when `lower_text_shown` is set. Texts reach the renderer cut to 255
 * (units, target) or 259 (upper, lower) UTF-16 units. */
SOLVANE_API KZ_Area* SOLVANE_CALL KZ_CreateTimeCounterArea(
    int32_t x, int32_t y, int32_t width, int32_t height, int32_t transparency,
    const solvane_char16* upper_text, int32_t upper_font_size, int32_t upper_bold,
    int32_t upper_italic, int32_t upper_underline, int32_t layout, int32_t multi_line,
    const solvane_char16* target_date, const solvane_char16* target_time, int32_t time_flag,
    int32_t count_colour, int32_t day_enable, const solvane_char16* day_text, int32_t hour_enable,
    const solvane_char16* hour_text, int32_t min_enable, const solvane_char16* min_text,
    int32_t sec_enable, const solvane_char16* sec_text, int32_t add_enable, int32_t unit_enable,
    int32_t lower_text_shown, int32_t lower_text_colour, const solvane_char16* lower_text);
/* An analogue clock with three text blocks A, B, C. Each block: its switch and colour (before
 * it in the list), a text group and a box (left, top, width, height in pixels within the area,
 * 16-bit; a box without size shows nothing); block A's switch also decides whether
 * `block_a_extra` is passed, blocks B and C have an 8-bit format instead. The hands' colours are
 * 0x00RRGGBB ("0xff" and six hex digits in the program document). The dial is three marks
 * (hour marks, minute marks, numerals), each a style, a size and a colour (32-bit each).
 * `dial_text` is the face's own text. */
SOLVANE_API KZ_Area* SOLVANE_CALL KZ_CreateClockArea(
    int32_t x, int32_t y, int32_t width, int32_t height, int32_t transparency,
    int32_t block_a_shown, int32_t block_a_colour, const solvane_char16* block_a_extra,
    const solvane_char16* block_a_text, int32_t block_a_font_size, int32_t block_a_bold,
    int32_t block_a_italic, int32_t block_a_underline, int32_t block_a_left, int32_t block_a_top,
    int32_t block_a_width, int32_t block_a_height, int32_t block_b_shown, int32_t block_b_colour,
    int32_t block_b_format, const solvane_char16* block_b_text, int32_t block_b_font_size,
    int32_t block_b_bold, int32_t block_b_italic, int32_t block_b_underline, int32_t block_b_left,
    int32_t block_b_top, int32_t block_b_width, int32_t block_b_height, int32_t block_c_shown,
    int32_t block_c_colour, int32_t block_c_format, const solvane_char16* block_c_text,
    int32_t block_c_font_size, int32_t block_c_bold, int32_t block_c_italic,
    int32_t block_c_underline, int32_t block_c_left, int32_t block_c_top, int32_t block_c_width,
    int32_t block_c_height, uint32_t hour_colour, uint32_t minute_colour, uint32_t second_colour,
    int32_t timediff_flag, int32_t timediff_hour, int32_t timediff_min, int32_t hour_mark_style,
    int32_t hour_mark_size, int32_t hour_mark_colour, int32_t minute_mark_style,
    int32_t minute_mark_size, int32_t minute_mark_colour, int32_t numeral_style,
    int32_t numeral_size, int32_t numeral_colour, const solvane_char16* dial_text);
/* A clock area in a fixed `style`: `text` in all three blocks, stacked a fifth of the height
 * high at 1/5, 3/5 and 4/5 of the height below y (the 16-bit height divided with truncation
 * toward zero), full width. The font values apply to every block; blocks B and C take their
 * switch and colour from the parameters of those names, block A from `block_a_shown`,
 * `block_a_colour`. `style` sets the dial's three mark styles (sizes 2, 2 and 1; above 2, the
 * numeral style is 1) with the three mark colours. */
SOLVANE_API KZ_Area* SOLVANE_CALL KZ_CreateClockStyleArea(
    int32_t x, int32_t y, int32_t width, int32_t height, int32_t transparency,
    int32_t block_a_shown, int32_t block_a_colour, const solvane_char16* block_a_extra,
    const solvane_char16* text, int32_t font_size, int32_t bold, int32_t italic, int32_t underline,
    int32_t block_b_shown, int32_t block_b_colour, int32_t block_c_shown, int32_t block_c_colour,
    uint32_t hour_colour, uint32_t minute_colour, uint32_t second_colour, int32_t timediff_flag,
    int32_t timediff_hour, int32_t timediff_min, int32_t hour_mark_colour,
    int32_t minute_mark_colour, int32_t numeral_colour, int32_t style);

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
