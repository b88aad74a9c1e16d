#!/usr/bin/python3
"""Prints, as JSON, what a screen reader reads of one application over the accessibility bus: its windows
with every object that shows, each with its role, name and states.

Usage: atspi-tree.py <application name> [seconds to wait for it]
"""
import json
import sys
import time

import pyatspi


def states_of(accessible):
    return sorted(pyatspi.stateToString(state) for state in accessible.getState().getStates())


def labels_of(accessible):
    """The names of the objects that label this one, as a screen reader reads them beside its name."""
    names = []
    for relation in accessible.getRelationSet():
        if relation.getRelationType() != pyatspi.RELATION_LABELLED_BY:
            continue
        for index in range(relation.getNTargets()):
            target = relation.getTarget(index)
            if target is not None and target.name:
                names.append(target.name)
    return names


def describe(accessible, depth):
    states = states_of(accessible)
    node = {"role": accessible.getRoleName(), "name": accessible.name or "", "states": states,
            "labels": labels_of(accessible), "children": []}
    if depth > 40:
        return node
    for index in range(accessible.childCount):
        child = accessible.getChildAtIndex(index)
        if child is None:
            continue
        if "showing" not in states_of(child):
            continue
        node["children"].append(describe(child, depth + 1))
    return node


def find_application(name, seconds):
    deadline = time.monotonic() + seconds
    while True:
        desktop = pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            app = desktop.getChildAtIndex(index)
            if app is not None and app.name == name:
                return app
        if time.monotonic() > deadline:
            return None
        time.sleep(0.1)


def main():
    name = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 15
    app = find_application(name, seconds)
    if app is None:
        print(json.dumps({"error": "no application " + name}))
        return 1
    print(json.dumps(describe(app, 0)))
    return 0


sys.exit(main())
