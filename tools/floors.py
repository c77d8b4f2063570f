#!/usr/bin/python3
"""Holds the floors of src/README.md: no include in src/ and no import in
ui/src/lib climbs from a lower floor to a higher one, unless the README names
that folder-to-folder arrow as an exception.

  tools/floors.py [ROOT]          check (exit 1 on an unnamed climbing arrow)
  tools/floors.py --list [ROOT]   print every climbing arrow and its count
"""
import os
import re
import sys

BACK_FLOORS = [
    ["core"],
    ["project"],
    ["manuscript"],
    ["notes", "codex", "research", "preferences", "search", "images"],
    ["health", "layout", "versions", "covers"],
    ["ai/providers"],
    ["ai/chat"],
    ["ai/tools"],
    ["ai/intelligence"],
    ["commands"],
    ["shell"],
    ["main.cpp"],
]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
# import [type] ... from 'x', import 'x', export ... from 'x'; then import('x')
IMPORT = re.compile(r'''^\s*(?:import|export)\s+(type\s+)?(?:[^'";]*?\bfrom\s*)?['"]([^'"]+)['"]''', re.M)
DYNAMIC_IMPORT = re.compile(r'''()\bimport\s*\(\s*['"]([^'"]+)['"]\s*\)''')
EXCEPTION = re.compile(r"^\s*[-*]\s+`([^`]+?)\s*->\s*([^`]+?)`\s*[:—-]\s*\S", re.M)


def back_folder(rel):
    """The folder a path under src/ belongs to: its top folder, or ai/<part>."""
    parts = rel.split("/")
    if len(parts) == 1:
        return parts[0]
    if parts[0] == "ai" and len(parts) > 2:
        return "ai/" + parts[1]
    return parts[0]


def back_floor(folder):
    for level, names in enumerate(BACK_FLOORS):
        if folder in names:
            return level
    return None


def back_arrows(root):
    src = os.path.join(root, "src")
    arrows = {}
    for dirpath, _, files in os.walk(src):
        for name in files:
            if not name.endswith((".cpp", ".hpp", ".h", ".inc")):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, src)
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for target in INCLUDE.findall(text):
                local = os.path.normpath(os.path.join(dirpath, target))
                if os.path.exists(os.path.join(src, target)):
                    included = os.path.normpath(target)
                elif os.path.exists(local) and local.startswith(src + os.sep):
                    included = os.path.relpath(local, src)
                else:
                    continue  # generated or third-party header
                arrow = (back_folder(rel), back_folder(included))
                arrows.setdefault(arrow, []).append(f"src/{rel} includes {target}")
    return {a: w for a, w in arrows.items() if climbs(back_floor(a[0]), back_floor(a[1]))}


def page_folder(rel):
    """common, a feature's folder, or the root (app.svelte.ts, routes)."""
    parts = rel.split("/")
    if parts[0] == "routes" or (parts[0] == "lib" and len(parts) == 2):
        return "root"
    return parts[1]


def page_floor(folder):
    return {"common": 0, "root": 2}.get(folder, 1)


def page_arrows(root):
    base = os.path.join(root, "ui", "src")
    arrows = {}
    for top in ("lib", "routes"):
        for dirpath, _, files in os.walk(os.path.join(base, top)):
            for name in files:
                # Tests may compose what they test; the floors bind the page itself.
                if not name.endswith((".ts", ".svelte")) or ".test." in name or ".bench." in name:
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, base)
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for type_only, target in IMPORT.findall(text) + DYNAMIC_IMPORT.findall(text):
                    if target.startswith("$lib/"):
                        imported = os.path.join("lib", target[5:])
                    elif target.startswith("."):
                        imported = os.path.relpath(os.path.normpath(os.path.join(dirpath, target)), base)
                    else:
                        continue  # a package
                    if not imported.startswith(("lib", "routes")):
                        continue
                    arrow = (page_folder(rel), page_folder(imported))
                    if type_only and arrow[1] == "root":
                        continue  # a component is handed the composed App; only its type climbs
                    if climbs(page_floor(arrow[0]), page_floor(arrow[1])):
                        arrows.setdefault(("ui:" + arrow[0], "ui:" + arrow[1]), []).append(
                            f"ui/src/{rel} imports {target}")
    return arrows


def climbs(low, high):
    return low is not None and high is not None and high > low


def named_exceptions(root):
    with open(os.path.join(root, "src", "README.md"), encoding="utf-8") as f:
        text = f.read()
    return {(a.strip(), b.strip()) for a, b in EXCEPTION.findall(text)}


def main(argv):
    listing = "--list" in argv
    args = [a for a in argv if not a.startswith("--")]
    root = os.path.abspath(args[0] if args else os.path.join(os.path.dirname(__file__), ".."))
    arrows = back_arrows(root) | page_arrows(root)
    if listing:
        for (a, b), where in sorted(arrows.items()):
            print(f"{a} -> {b}  ({len(where)})")
        back = sum(1 for a in arrows if not a[0].startswith("ui:"))
        print(f"{back} climbing arrows in src/, {len(arrows) - back} in ui/src")
        return 0
    allowed = named_exceptions(root)
    unnamed = {a: w for a, w in arrows.items() if a not in allowed}
    for a in sorted(allowed - set(arrows)):
        print(f"note: the exception {a[0]} -> {a[1]} no longer occurs; remove it from src/README.md")
    if not unnamed:
        print(f"floors hold: {len(arrows)} climbing arrows, each named in src/README.md")
        return 0
    for (a, b), where in sorted(unnamed.items()):
        print(f"{a} -> {b} climbs the floors of src/README.md:")
        for w in where:
            print(f"  {w}")
    print("Move the code to the lowest floor that holds what it needs, or name the exception "
          "with its reason in src/README.md.")
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
