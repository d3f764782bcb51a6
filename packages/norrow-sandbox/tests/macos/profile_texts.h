/*
 * Supplies the expected profile in pieces: three complete sections, and the openings of path rules
 * that still need a path expression and two closing parentheses. The pieces are compile-time views
 * of literals, so they need no setup and stay valid for the whole run. Spaces, blank lines and
 * profile comments are part of each value, so a change of layout alone changes what is expected.
 */
#pragma once
// The fixed texts of a launch's Seatbelt profile, written out in full: the profile is pinned
// against these, never against the engine's own constants.

#include <string_view>

namespace norrow::testing {

// The raw string begins right after its opening parenthesis, so the value starts with a newline
// and also ends with one. The profile denies by default and then opens up step by step; where
// rules overlap the later one wins, so their order carries meaning. For example, process-info* is
// denied first and process-info-pidinfo allowed afterwards. The home helper needs HOME bound at
// launch: with HOME set to /h, (home "/Library/Audio") becomes /h/Library/Audio.
inline constexpr std::string_view kPreambleText = R"text(
(version 1)
(deny default)
(import "system.sb")

; Debugging
; (debug deny)

; Defines
(define (home path)
  (string-append (param "HOME") path))

; Basic rules
(deny nvram*)
(deny process-info*)
(deny file-link)
(allow hid-control process-fork)
(allow signal (target same-sandbox))
(allow process-info-pidinfo)
(allow
  process-info-pidfdinfo
  process-info-pidfileportinfo
  process-info-setcontrol
  process-info-dirtycontrol
  process-info-rusage
  process-info-ledger
  (target self))
(allow sysctl-write (sysctl-name "kern.tcsm_enable"))

(system-graphics)

; Allow any symlink to be resolved
(allow file-read-metadata)

; Allow reading some system files
(allow file-read*
  (literal "/private/etc/hosts")
  (literal "/private/etc/passwd")
  (literal "/private/etc/resolv.conf")
  (literal "/private/etc/ssl/cert.pem")
  (literal "/private/etc/ssl/openssl.cnf")
  (literal "/private/var/run/resolv.conf")
  (subpath (home "/Library/Audio"))
  (subpath "/Library/Audio/Plug-Ins")
  (literal (home "/.CFUserTextEncoding")))
(allow file-read* process-exec
  (subpath "/bin")
  (subpath "/sbin")
  (subpath "/usr/bin")
  (subpath "/usr/sbin"))
(allow file-read* file-write*
  (subpath "/dev/fd"))

(allow user-preference-read
  (preference-domain
    "com.apple.MobileAsset"
    "com.apple.HIToolbox"
    "kcfpreferencesanyapplication"
    "net.java.openjdk.java"
    ; Text-to-speech
    "com.apple.accessibility"
    "com.apple.universalaccess"
    "com.apple.speech.recognition.applespeechrecognition.prefs"
    "com.apple.speakselection"
    "com.apple.voiceservices"
    "com.apple.assistant.backedup"
    "com.apple.speech.voice.prefs"))

(allow mach-lookup
  ; Core
  (global-name "com.apple.CoreServices.coreservicesd")
  (global-name "com.apple.coreservices.appleevents")
  (global-name "com.apple.coreservices.launchservicesd")
  (global-name "com.apple.coreservices.quarantine-resolver")
  (global-name "com.apple.DiskArbitration.diskarbitrationd")
  (global-name "com.apple.pasteboard.1")
  (global-name "com.apple.pbs.fetch_services")
  (global-name "com.apple.spindump")
  (global-name "com.apple.mobileassetd")
  (global-name "com.apple.mobileassetd.v2")
  (global-name "com.apple.distributed_notifications@1v3")
  (global-name "com.apple.distributed_notifications@Uv3")
  (global-name "com.apple.SystemConfiguration.configd")
  (global-name "com.apple.uiintelligencesupport.agent")
  (global-name "com.apple.pluginkit.pkd")
  (global-name "com.apple.MenuBarAgent.systemservices")
  ; TCCD (Popup for microphone, webcam, etc.)
  (global-name "com.apple.tccd")
  (global-name "com.apple.tccd.system")
  ; Input
  (global-name "com.apple.tsm.uiserver")
  (global-name "com.apple.inputanalyticsd")
  (global-name "com.apple.inputmethodkit.launchagent")
  (global-name "com.apple.inputmethodkit.launcher")
  (global-name "com.apple.inputmethodkit.getxpcendpoint")
  (global-name "com.apple.iohideventsystem")
  (global-name "com.apple.touchbarserver.mig")
  ; Windowing
  (global-name "com.apple.windowmanager.server")
  (global-name "com.apple.windowserver.active")
  (global-name "com.apple.window_proxies")
  (global-name "com.apple.dock.server")
  (global-name "com.apple.dock.fullscreen")
  ; Fonts
  (global-name "com.apple.fonts")
  (global-name "com.apple.FontObjectsServer")
  ; Audio
  (global-name "com.apple.audio.AudioComponentPrefs")
  (global-name "com.apple.audio.AudioComponentRegistrar")
  (global-name "com.apple.audio.AudioSession")
  (global-name "com.apple.audio.audiohald")
  (global-name "com.apple.audio.coreaudiod")
  (global-name "com.apple.audioanalyticsd"))

; Audio Input/Output
(allow device-microphone)
(allow iokit-open-user-client
  (require-all
    (iokit-connection "AppleHDAEngineInput")
      (iokit-user-client-class
        "IOAudioControlUserClient"
        "IOAudioEngineUserClient")))
(allow mach-lookup
  (xpc-service-name "com.apple.audio.AudioConverterService")
  (global-name "com.apple.cmio.registerassistantservice.system-extensions")
  (global-name "com.apple.relatived.public")
  (global-name "com.apple.relatived.status")
  (global-name "com.apple.relatived.tempest"))
)text";

// A complete section with its own leading and trailing newline, so it can be put in or left out
// without touching its neighbours. It allows IP traffic both ways, plus the mDNSResponder socket
// used for name lookups.
inline constexpr std::string_view kNetworkSectionText = R"text(
(system-network)
(allow network-outbound (literal "/private/var/run/mDNSResponder"))
(allow network-outbound (remote ip))
(allow network-inbound (local ip))
(allow mach-lookup
       (global-name
         "com.apple.NetworkDiagnostic.agent"
         "com.apple.WebKit.PluginAgent"
         "com.apple.airportd"
         "com.apple.cfnetwork.AuthBrokerAgent"
         "com.apple.cfnetwork.cfnetworkagent"
         "com.apple.corewlan-xpc"
         "com.apple.nesessionmanager.content-filter"
         "com.apple.networkserviceproxy.fetch-token"
         "com.apple.nsurlsessiond"))
)text";

// These denials must follow the network section: its allowance for all remote IP addresses also
// covers localhost:631, the printing port, and the later rule wins. The quarantine attribute is
// closed to writing but not named for reading, while the private security attributes are closed to
// both.
inline constexpr std::string_view kClosingSectionText = R"text(
(deny network-outbound (literal "/private/var/run/cupsd"))
(deny network-outbound (remote ip "localhost:631"))
(deny file-write-xattr (xattr "com.apple.quarantine") (with no-log))
(deny file-read-xattr file-write-xattr (xattr-prefix "com.apple.security.private."))
)text";

// A prefix filter compares the start of the path as text: /a/b also matches /a/bc, whereas subpath
// /a/b covers /a/b and what lies beneath it.
inline constexpr std::string_view kJavaPerfDataHeadText = "(allow file-write* file-read* (prefix ";
// Grants execution and executable mapping along with writing, so code placed in this folder can be
// run or loaded from it.
inline constexpr std::string_view kJavaCacheHeadText =
    "(allow file-write* file-read* file-map-executable process-exec (subpath ";
// The subpath filter extends the rule to the whole tree below the folder, and no write operation
// is listed.
inline constexpr std::string_view kReadOnlyFolderHeadText =
    "(allow file-read* file-map-executable process-exec file-issue-extension (subpath ";
// Grants the same operations as the folder form, but literal matches that one path and nothing
// beneath it.
inline constexpr std::string_view kReadOnlyOtherHeadText =
    "(allow file-read* file-map-executable process-exec file-issue-extension (literal ";
// Names file-link as well as file-write*, because the preamble denies file-link on its own and
// this later rule has to lift that for the folder.
inline constexpr std::string_view kReadWriteFolderHeadText =
    "(allow file-write* file-link file-read* file-map-executable process-exec "
    "file-issue-extension (subpath ";
// Leaves out file-link, unlike the folder form, so the preamble's denial of it still holds for
// this single path.
inline constexpr std::string_view kReadWriteOtherHeadText =
    "(allow file-write* file-read* file-map-executable process-exec file-issue-extension (literal ";

}  // namespace norrow::testing
