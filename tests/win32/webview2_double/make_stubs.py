#!/usr/bin/env python3
"""Writes a C++ header with one stub class per interface of WebView2.h.

Stub<Name> implements every method of the interface and of the interfaces it
extends (IUnknown's three aside) by answering E_NOTIMPL, so that a test double
overrides only what the shell calls.

Usage: make_stubs.py WebView2.h out.h
"""
import re
import sys

source = open(sys.argv[1], encoding="utf-8", errors="replace").read()
#Only the C++ declarations, not the C vtables that follow each of them.
interface = re.compile(
    r'MIDL_INTERFACE\("[0-9a-fA-F-]+"\)\s*(\w+)\s*:\s*public\s+(\w+)\s*\{\s*public:(.*?)\n\s*\};', re.S)
method = re.compile(r'virtual\s+(?:/\*.*?\*/\s*)?HRESULT\s+STDMETHODCALLTYPE\s+(\w+)\s*\((.*?)\)\s*=\s*0\s*;', re.S)

interfaces = {}
order = []
for match in interface.finditer(source):
    name, base, body = match.groups()
    methods = []
    for m in method.finditer(body):
        params = re.sub(r'/\*.*?\*/', '', m.group(2))
        params = ' '.join(params.split())
        methods.append((m.group(1), params))
    interfaces[name] = (base, methods)
    order.append(name)


def all_methods(name):
    out = []
    while name in interfaces:
        base, methods = interfaces[name]
        out = methods + out
        name = base
    return out


lines = ["// Generated from WebView2.h: every method answers E_NOTIMPL.", "#pragma once", "",
         "#include <WebView2.h>", "", "#pragma GCC diagnostic push",
         '#pragma GCC diagnostic ignored "-Wunused-parameter"', "", "namespace zorvan::testing {", ""]
for name in order:
    lines.append(f"class Stub{name} : public {name} {{")
    lines.append(" public:")
    seen = set()
    for method_name, params in all_methods(name):
        if method_name in seen:
            continue
        seen.add(method_name)
        lines.append(f"  HRESULT STDMETHODCALLTYPE {method_name}({params}) override {{ return E_NOTIMPL; }}")
    lines.append("};")
    lines.append("")
lines.append("}  // namespace zorvan::testing")
lines.append("")
lines.append("#pragma GCC diagnostic pop")
open(sys.argv[2], "w", encoding="utf-8").write("\n".join(lines) + "\n")
