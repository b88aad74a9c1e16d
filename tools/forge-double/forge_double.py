#!/usr/bin/env python3
"""A local stand-in for a GitHub Enterprise GraphQL endpoint, for tests that run the real `gh`.

It serves HTTPS on 127.0.0.1 (port 443 by default, since gh drops or refuses ports on enterprise hosts) and
answers POST /api/graphql from a scenario file:

    {
      "viewer": "octocat",
      "unauthorized": false,        # answer every request with HTTP 401
      "delaySeconds": 0,            # wait this long before every answer
      "errors": [ ... ],            # when set, every GraphQL answer is {"data": null, "errors": this}
      "nodes": {"<id>": {...}},     # pull-request nodes, selected by id, by search and by number
      "activity": {"<id>": {...}},  # activity nodes
      "search": {"open": [[ids or objects], ...], "closed": [...]}   # pages in order
    }

The scenario file is read again whenever it is replaced, so a test can walk the forge through steps; a
scenario with a delay logs {"operation": "delayed"} when a request arrives, before it waits.

A node id that is missing from "nodes" or "activity" answers null with a NOT_FOUND error at its index, as
GitHub does for deleted pull requests. Merges and auto-merge changes alter the nodes in memory. A node's
"mergeStateStatus" (CLEAN unless the node says otherwise) decides what `gh pr merge --auto` does, as on the
real forge: for a pull request that can merge now (CLEAN, HAS_HOOKS, UNSTABLE) gh merges it at once
(mergePullRequest); only for one that must wait does it switch auto-merge on (enablePullRequestAutoMerge).

Every request is appended to the log file as one JSON line {"operation", "query", "variables"}, and every
effect as {"effect", "id", ...}, before the answer is sent, so a test that has seen gh finish can read them.
The line "ready" on standard output says the server is listening.
"""

import argparse
import datetime
import http.server
import json
import os
import re
import ssl
import subprocess
import sys
import threading
import time


def iso_now():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def make_certificate(directory):
    cert = os.path.join(directory, "cert.pem")
    key = os.path.join(directory, "key.pem")
    if not (os.path.exists(cert) and os.path.exists(key)):
        subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=localhost",
             "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"],
            check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


class Double:
    def __init__(self, scenario_path, log_path):
        self.scenario_path = scenario_path
        self.scenario_stamp = None
        self.scenario_lock = threading.Lock()
        self.log_path = log_path
        self.lock = threading.Lock()
        self.reload_if_replaced()

    def reload_if_replaced(self):
        st = os.stat(self.scenario_path)
        stamp = (st.st_ino, st.st_mtime_ns, st.st_size)
        with self.scenario_lock:
            if stamp == self.scenario_stamp:
                return
            with open(self.scenario_path, encoding="utf-8") as f:
                self.scenario = json.load(f)
            self.nodes = self.scenario.get("nodes", {})
            self.activity = self.scenario.get("activity", {})
            self.scenario_stamp = stamp

    def log(self, entry):
        with self.lock, open(self.log_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry, sort_keys=True) + "\n")
            f.flush()

    # -- operations ------------------------------------------------------------------------------------

    def operation(self, query):
        if re.match(r"\s*mutation\b", query):
            return "mutation"
        if "__type" in query:
            return "schema"
        if "PullRequestByNumber" in query:
            return "pullRequestByNumber"
        if "search(" in query:
            return "search"
        if "nodes(ids:" in query:
            return "pullRequestNodes" if "viewer" in query else "activity"
        if "repository(owner:" in query:
            return "pullRequest"
        if "viewer" in query:
            return "viewer"
        return "unknown"

    def answer(self, query, variables):
        op = self.operation(query)
        self.log({"operation": op, "query": query, "variables": variables})
        if "errors" in self.scenario and op not in ("schema", "mutation", "pullRequestByNumber"):
            return {"data": None, "errors": self.scenario["errors"]}
        handler = getattr(self, "answer_" + op.lower(), None)
        if op == "pullRequestByNumber":
            handler = self.answer_pull_request_by_number
        elif op == "pullRequestNodes":
            handler = self.answer_pull_request_nodes
        elif op == "pullRequest":
            handler = self.answer_pull_request
        if handler is None:
            return {"data": None, "errors": [{"message": "forge-double: unknown query"}]}
        return handler(query, variables)

    def answer_viewer(self, query, variables):
        return {"data": {"viewer": {"login": self.scenario.get("viewer", "octocat")}}}

    def answer_schema(self, query, variables):
        # Report no optional fields, so gh takes its plainest paths.
        aliases = re.findall(r"(\w+)\s*:\s*__type\(", query)
        return {"data": {alias: {"fields": []} for alias in aliases}}

    def page_item(self, item):
        if isinstance(item, str):
            return self.nodes[item]
        return item

    def answer_search(self, query, variables):
        kind = "closed" if "is:closed" in variables.get("q", "") else "open"
        pages = self.scenario.get("search", {}).get(kind, [[]])
        after = variables.get("after")
        index = int(after.split("-")[1]) if after else 0
        has_next = index + 1 < len(pages)
        return {"data": {"search": {
            "pageInfo": {"hasNextPage": has_next, "endCursor": "cursor-%d" % (index + 1) if has_next else None},
            "nodes": [self.page_item(item) for item in pages[index]],
        }}}

    def lookup(self, table, ids):
        nodes, errors = [], []
        for i, node_id in enumerate(ids):
            if node_id in table:
                nodes.append(table[node_id])
            else:
                nodes.append(None)
                errors.append({"type": "NOT_FOUND", "path": ["nodes", i], "locations": [{"line": 3, "column": 3}],
                               "message": "Could not resolve to a node with the global id of '%s'." % node_id})
        return nodes, errors

    def answer_pull_request_nodes(self, query, variables):
        nodes, errors = self.lookup(self.nodes, variables.get("ids", []))
        reply = {"data": {"viewer": {"login": self.scenario.get("viewer", "octocat")}, "nodes": nodes}}
        if errors:
            reply["errors"] = errors
        return reply

    def answer_activity(self, query, variables):
        nodes, errors = self.lookup(self.activity, variables.get("ids", []))
        reply = {"data": {"nodes": nodes}}
        if errors:
            reply["errors"] = errors
        return reply

    def find_by_number(self, owner, name, number):
        for node in self.nodes.values():
            if node["repository"]["nameWithOwner"] == owner + "/" + name and node["number"] == number:
                return node
        return None

    def answer_pull_request(self, query, variables):
        node = self.find_by_number(variables.get("owner"), variables.get("name"), variables.get("number"))
        if node is None:
            return {"data": {"repository": None}, "errors": [{
                "type": "NOT_FOUND", "path": ["repository"],
                "message": "Could not resolve to a Repository with the name '%s/%s'." % (
                    variables.get("owner"), variables.get("name"))}]}
        return {"data": {"repository": {"pullRequest": node}}}

    def answer_pull_request_by_number(self, query, variables):
        node = self.find_by_number(variables.get("owner"), variables.get("repo"), variables.get("pr_number"))
        if node is None:
            return {"data": {"repository": {"pullRequest": None}}, "errors": [{
                "type": "NOT_FOUND", "path": ["repository", "pullRequest"],
                "message": "Could not resolve to a PullRequest with the number of %s." % variables.get("pr_number")}]}
        state = node.get("state", "OPEN")
        commit = {"oid": "0123456789abcdef0123456789abcdef01234567"}
        answer = {
            "id": node["id"], "number": node["number"], "title": node["title"], "url": node["url"],
            "state": state, "isDraft": node.get("isDraft", False),
            "mergeStateStatus": node.get("mergeStateStatus") or "CLEAN",
            "mergeable": node.get("mergeable") or "MERGEABLE",
            "headRefName": "feature-%d" % node["number"], "baseRefName": "main",
            "headRefOid": commit["oid"], "isCrossRepository": False,
            "headRepositoryOwner": {"id": "owner", "login": node["repository"]["nameWithOwner"].split("/")[0]},
            "headRepository": {"id": "repo", "name": node["repository"]["nameWithOwner"].split("/")[1]},
            "autoMergeRequest": node.get("autoMergeRequest"),
            "commits": {"totalCount": 1, "nodes": [{"commit": commit}]},
        }
        return {"data": {"repository": {"pullRequest": answer}}}

    def answer_mutation(self, query, variables):
        match = re.search(r"\{\s*(\w+)\s*\(", query)
        field = match.group(1) if match else "unknown"
        data = variables.get("input", {})
        # gh passes the id inside the input object, or as its own variable for disabling auto-merge.
        node_id = data.get("pullRequestId") or variables.get("prID")
        node = self.nodes.get(node_id)
        if node is None:
            return {"data": None, "errors": [{"type": "NOT_FOUND", "message": "forge-double: no such pull request"}]}
        effect = {"effect": field, "id": node_id}
        if "mergeMethod" in data:
            effect["mergeMethod"] = data["mergeMethod"]
        if field == "mergePullRequest":
            node["state"] = "MERGED"
            node["mergedAt"] = iso_now()
            node["closedAt"] = node["mergedAt"]
        elif field == "enablePullRequestAutoMerge":
            node["autoMergeRequest"] = {"enabledAt": iso_now(), "mergeMethod": data.get("mergeMethod", "MERGE")}
        elif field == "disablePullRequestAutoMerge":
            node["autoMergeRequest"] = None
        else:
            return {"data": None, "errors": [{"message": "forge-double: unknown mutation " + field}]}
        self.log(effect)
        return {"data": {field: {"clientMutationId": None}}}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    double = None

    def log_message(self, format, *args):
        pass

    def send_json(self, status, body):
        payload = json.dumps(body).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json; charset=utf-8")
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)

    def do_GET(self):
        self.handle_request(None)

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.handle_request(self.rfile.read(length))

    def handle_request(self, body):
        self.double.reload_if_replaced()
        scenario = self.double.scenario
        delay = scenario.get("delaySeconds", 0)
        if delay:
            self.double.log({"operation": "delayed", "path": self.path})
            time.sleep(delay)
        if scenario.get("unauthorized"):
            self.double.log({"operation": "unauthorized", "path": self.path})
            self.send_json(401, {"message": "Bad credentials", "documentation_url": "https://docs.github.com/rest"})
            return
        if body is None or self.path.split("?")[0] != "/api/graphql":
            self.double.log({"operation": "unexpected", "path": self.path, "method": self.command})
            self.send_json(404, {"message": "Not Found"})
            return
        request = json.loads(body.decode("utf-8"))
        self.send_json(200, self.double.answer(request.get("query", ""), request.get("variables") or {}))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--dir", required=True, help="folder for the certificate (cert.pem, key.pem)")
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=443)
    args = parser.parse_args()

    cert, key = make_certificate(args.dir)
    Handler.double = Double(args.scenario, args.log)
    server = http.server.ThreadingHTTPServer((args.address, args.port), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("ready", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
