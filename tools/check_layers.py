#!/usr/bin/env python3
"""Fails when a source file includes against the layers of the program.

The layers (who may include whom) are written once, in LAYERS below: each
folder of src/ names the folders whose headers it may include, and the outside
libraries' headers it may include. The build enforces the same directions
through each library's links; this check also covers what a link list could let
through (a header included without its library being linked, an outside
library's header in portable code).

Usage: tools/check_layers.py [REPOSITORY]   (prints each fault, exits 1 on any)
"""
import os
import re
import sys

# Outside libraries whose headers only certain folders may include.
TOOLKITS = {
    "qt": re.compile(r"^Q[A-Za-z]+$|^Qt[A-Za-z]*/"),
    "gtk": re.compile(r"^(gtk|gdk|gdk-pixbuf|glib|gio|libsoup|webkit2|jsc|libayatana-appindicator|libappindicator)/"),
    "x11": re.compile(r"^(xcb|X11)/"),
    "audio": re.compile(r"^(pulse|pipewire|spa)/"),
}

# folder of src/ (or the repository's config/): (folders it may include, toolkits it may include).
# A folder always may include itself. "platform/*" stands for every port folder.
CORE = ["base", "framework", "framework/plugins", "framework/script", "framework/updater", "framework/net",
        "framework/bridge", "framework/json", "framework/single_instance"]
FEATURE = ["base", "config", "config/capabilities"] + CORE + ["platform/*"]
LAYERS = {
    "base": ([], []),
    "platform/*": (["base", "platform/*"], ["x11", "audio", "qt", "gtk"]),
    "framework": (CORE, []),
    "framework/bridge": (CORE, []),
    "framework/json": (CORE, []),
    "framework/single_instance": (CORE, []),
    "framework/net": (CORE, []),
    "framework/plugins": (CORE, []),
    "framework/script": (CORE, []),
    "framework/updater": (CORE, []),
    "framework/session_bus": (CORE + ["framework/session_bus"], ["gtk"]),  # GDBus only
    "framework/headless": (CORE, []),
    "framework/qt": (CORE, ["qt", "x11"]),
    "framework/qt_desktop": (CORE + ["framework/qt", "framework/session_bus"], ["qt", "x11"]),
    "framework/gtk": (CORE, ["gtk"]),
    "framework/gtk_desktop": (CORE + ["framework/gtk", "framework/session_bus"], ["gtk"]),
    "config": (["base"] + CORE + ["config"], []),
    "config/capabilities": (["base", "config"] + CORE, []),
    "native_capture": (["base"] + CORE + ["platform/*"], []),
    "native_system_audio": (["base"] + CORE + ["platform/*"], []),
    # The shell's features: nothing of another feature, but the shared argument reader.
    "main/splash": (FEATURE, []),
    "main/deep_links": (FEATURE, []),
    "main/shell_services": (FEATURE, []),
    "main/voice_shortcuts": (FEATURE + ["main/commands"], []),
    "main/updates": (FEATURE, []),
    "main/downloads": (FEATURE, []),
    # The command table calls every feature and subsystem 8.
    "main/commands": (FEATURE + ["main/*", "native_capture", "native_system_audio"], []),
    # The process entry assembles everything: real ports and backends.
    "main/app": (FEATURE + ["main/*", "native_capture", "native_system_audio", "framework/*"], []),
}
# Files of a folder that its rule does not cover: the entry files that name a backend.
BACKEND_ENTRIES = {"main/app/webview_qt.cpp": ["qt"], "main/app/webview_gtk.cpp": ["gtk"]}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def folder_matches(pattern, folder):
    if pattern.endswith("/*"):
        return folder.startswith(pattern[:-1])
    return folder == pattern


def rule_for(folder):
    if folder in LAYERS:
        return LAYERS[folder]
    for pattern, rule in LAYERS.items():
        if pattern.endswith("/*") and folder_matches(pattern, folder):
            return rule
    return None


def check(root):
    faults = []
    for top in ("src", "config"):
        for dirpath, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith((".cpp", ".hpp", ".h")):
                    continue
                path = os.path.join(dirpath, name)
                relative = os.path.relpath(path, root)
                folder = os.path.relpath(dirpath, os.path.join(root, "src")) if top == "src" else \
                    os.path.relpath(dirpath, root)
                rule = rule_for(folder)
                if rule is None:
                    faults.append(f"{relative}: the folder {folder} has no rule in tools/check_layers.py")
                    continue
                allowed, toolkits = rule
                toolkits = toolkits + BACKEND_ENTRIES.get(os.path.relpath(path, os.path.join(root, "src")), [])
                with open(path, encoding="utf-8") as text:
                    for number, line in enumerate(text, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        kind, header = match.groups()
                        if kind == '"':
                            target = os.path.dirname(header)
                            if "/" not in header or target == folder:
                                continue
                            if not any(folder_matches(p, target) for p in allowed + [folder]):
                                faults.append(f"{relative}:{number}: {folder} may not include {header}")
                        else:
                            for toolkit, pattern in TOOLKITS.items():
                                if pattern.search(header) and toolkit not in toolkits:
                                    faults.append(f"{relative}:{number}: {folder} may not include <{header}> ({toolkit})")
    return faults


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    faults = check(root)
    for fault in faults:
        print(fault)
    if faults:
        print(f"check_layers: {len(faults)} include(s) against the layers")
        return 1
    print("check_layers: every include follows the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
