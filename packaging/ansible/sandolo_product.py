# -*- coding: utf-8 -*-
# TESK Sandolo: TESK products on a machine, through sandolo-cli and its JSON documents.
# Installed as /usr/share/sandolo/ansible/library/sandolo_product.py (see docs/fleet.md).

DOCUMENTATION = r"""
---
module: sandolo_product
short_description: Install, update or remove TESK products with sandolo-cli
description:
  - Runs C(sandolo-cli install), C(update) or C(uninstall) with C(--json) on the managed machine
    and reports what its document says. Idempotent: a product already as asked is left alone and
    the task reports no change.
  - In check mode the same commands run with C(--dry-run), which changes nothing and reports what
    would change (C(changed) and each product's C(wouldInstall), C(wouldUpdate), C(wouldRemove)).
  - While another Sandolo client (the window, another command) installs, updates or removes a
    product, the command is retried (C(retries) times, C(delay) seconds apart) instead of waiting
    without limit.
  - Installing and updating need the user's TESK ID session (C(sandolo-cli sign-in) once per user
    and machine); removing does not.
options:
  name:
    description: The products, as sandolo-cli takes them ("corvina" or "TESK Corvina").
    type: list
    elements: str
    required: true
    aliases: [names]
  state:
    description:
      - C(present) installs the products that are not installed.
      - C(latest) also updates the installed ones to the published version.
      - C(absent) removes them.
    type: str
    choices: [present, latest, absent]
    default: present
  cli:
    description: The sandolo-cli program to run.
    type: str
    default: sandolo-cli
  retries:
    description: How many times to try again while another Sandolo client is at work (exit code 11).
    type: int
    default: 30
  delay:
    description: Seconds between those tries.
    type: int
    default: 10
"""

EXAMPLES = r"""
- name: Corvina and Wrenna are installed and up to date
  sandolo_product:
    name: [corvina, wrenna]
    state: latest

- name: Embra is removed
  sandolo_product:
    name: embra
    state: absent
"""

RETURN = r"""
products:
  description: What was done (or, in check mode, would be done) to each product, from the documents.
  returned: always
  type: list
  elements: dict
rc:
  description: The exit code of the last sandolo-cli command run.
  returned: always
  type: int
"""

import json
import time

from ansible.module_utils.basic import AnsibleModule

EXIT_NOT_SIGNED_IN = 3
EXIT_CANNOT_ASK = 9
EXIT_BUSY = 11

WOULD_CHANGE = ("wouldInstall", "wouldUpdate", "wouldRemove")
CHANGED = ("installed", "updated", "removed")


def run(module, command, names):
    """Runs one sandolo-cli command with --json (and --dry-run in check mode), again while
    another client is at work; returns (exit code, document, standard error)."""
    p = module.params
    argv = [p["cli"], command, "--json", "--no-wait"]
    if command == "uninstall":
        argv.append("--yes")
    if module.check_mode:
        argv.append("--dry-run")
    argv += names

    for attempt in range(p["retries"] + 1):
        rc, out, err = module.run_command(argv)
        try:
            document = json.loads(out)
        except ValueError:
            module.fail_json(msg="%s printed no JSON document (exit code %d): %s"
                             % (" ".join(argv), rc, (err or out).strip() or "no output"),
                             rc=rc, stdout=out, stderr=err)
        if rc != EXIT_BUSY or attempt == p["retries"]:
            return rc, document, err
        time.sleep(p["delay"])


def fail(module, command, rc, document, err, products):
    """A failed command, said as an administrator needs it."""
    error = document.get("error") or err.strip() or "exit code %d" % rc
    if rc == EXIT_NOT_SIGNED_IN:
        msg = ("not signed in to TESK ID as this user: sign in once on this machine, for example "
               "\"ssh -t HOST sandolo-cli sign-in --no-browser\", then run again (%s)" % error)
    elif rc == EXIT_BUSY:
        msg = "another Sandolo client was still at work after %d tries: %s" % (module.params["retries"] + 1, error)
    elif rc == EXIT_CANNOT_ASK:
        msg = ("no way to ask for administrator rights: run the task as root (become: true) or allow "
               "the polkit action org.tesk.sandolo.privileged-helper (%s)" % error)
    else:
        msg = "sandolo-cli %s failed: %s" % (command, error)
    failed = [p for p in document.get("products", []) if p.get("result") == "failed"]
    module.fail_json(msg=msg, rc=rc, products=products + document.get("products", []), failed=failed)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            name=dict(type="list", elements="str", required=True, aliases=["names"]),
            state=dict(type="str", choices=["present", "latest", "absent"], default="present"),
            cli=dict(type="str", default="sandolo-cli"),
            retries=dict(type="int", default=30),
            delay=dict(type="int", default=10),
        ),
        supports_check_mode=True,
    )
    names = [n for n in module.params["name"] if n.strip()]
    if not names:
        module.fail_json(msg="name lists no product")
    if module.params["retries"] < 0 or module.params["delay"] < 0:
        module.fail_json(msg="retries and delay cannot be negative")

    state = module.params["state"]
    steps = [("uninstall", names)] if state == "absent" else [("install", names)]
    products = []
    rc = 0
    for command, step_names in steps:
        rc, document, err = run(module, command, step_names)
        if rc != 0:
            fail(module, command, rc, document, err, products)
        products += document.get("products", [])

    if state == "latest":
        # What the installation just brought (or would bring) is the published version already;
        # the others are updated.
        installed = [p["name"] for p in products if p.get("result") not in ("installed", "wouldInstall")]
        if installed:
            rc, document, err = run(module, "update", installed)
            if rc != 0:
                fail(module, "update", rc, document, err, products)
            updates = {p.get("id"): p for p in document.get("products", [])}
            products = [updates.get(p.get("id"), p) for p in products]

    results = WOULD_CHANGE if module.check_mode else CHANGED
    changed = any(p.get("result") in results for p in products)
    module.exit_json(changed=changed, rc=rc, products=products)


if __name__ == "__main__":
    main()
