// Checks the objects `kubectl kustomize deploy/kubernetes` renders: each one
// against the Kubernetes schemas (kubernetes-models), then the rules the
// service depends on: probes on routes the API reference documents, resource
// requests and limits, a grace period longer than the drain, a non-root
// container without privileges, and a Service, autoscaler, disruption budget
// and replacement file that reach the Deployment's pods.
//
//   node check-kubernetes.js rendered.yaml docs/openapi.yaml
"use strict";
const fs = require("fs");
const YAML = require("yaml");

const [renderedPath, openapiPath] = process.argv.slice(2);
const objects = YAML.parseAllDocuments(fs.readFileSync(renderedPath, "utf8"))
  .map((d) => d.toJS())
  .filter((o) => o);
const api = YAML.parse(fs.readFileSync(openapiPath, "utf8"));

const problems = [];
const problem = (obj, text) =>
  problems.push(`${obj ? `${obj.kind}/${obj.metadata && obj.metadata.name}` : "kustomization"}: ${text}`);

// Schemas: the model class of each apiVersion and kind.
for (const obj of objects) {
  let Model;
  try {
    ({ [obj.kind]: Model } = require(`kubernetes-models/${obj.apiVersion}/${obj.kind}`));
  } catch (e) {
    problem(obj, `no schema for ${obj.apiVersion} ${obj.kind}`);
    continue;
  }
  try {
    new Model(obj).validate();
  } catch (e) {
    problem(obj, `does not match the ${obj.apiVersion} schema: ${e.message}`);
  }
}

const only = (kind) => {
  const found = objects.filter((o) => o.kind === kind);
  if (found.length !== 1) problem(null, `expected one ${kind}, found ${found.length}`);
  return found[0];
};
const deploy = only("Deployment");
const service = only("Service");
const hpa = only("HorizontalPodAutoscaler");
const pdb = only("PodDisruptionBudget");
const configMap = only("ConfigMap");

// Whether a selector's matchLabels (the only form used here) pick the pods.
const selects = (matchLabels, labels) =>
  !!matchLabels &&
  Object.keys(matchLabels).length > 0 &&
  Object.entries(matchLabels).every(([k, v]) => labels[k] === v);

const documentedGets = new Set(
  Object.entries(api.paths)
    .filter(([, item]) => item.get)
    .map(([path]) => path),
);

if (deploy) {
  const pod = deploy.spec.template;
  const labels = pod.metadata.labels || {};
  const container = pod.spec.containers.find((c) => c.name === "server");
  if (!selects(deploy.spec.selector.matchLabels, labels)) {
    problem(deploy, "its selector does not pick its own pods");
  }
  if (!container) {
    problem(deploy, "no container named server");
  } else {
    const env = Object.fromEntries((container.env || []).map((e) => [e.name, e.value]));
    const port = container.ports.find((p) => p.name === "http");
    if (!port || String(port.containerPort) !== (env.SERVER_PORT || "9813")) {
      problem(deploy, "the http port is not SERVER_PORT");
    }

    for (const [name, expected] of [["readinessProbe", "/ready"], ["livenessProbe", "/health"]]) {
      const get = container[name] && container[name].httpGet;
      if (!get) {
        problem(deploy, `no ${name} over HTTP`);
      } else if (!documentedGets.has(get.path)) {
        problem(deploy, `${name} asks ${get.path}, which docs/openapi.yaml does not document`);
      } else if (expected && get.path !== expected) {
        problem(deploy, `${name} must ask ${expected}`);
      }
    }

    const r = container.resources || {};
    for (const part of ["requests", "limits"]) {
      for (const res of ["cpu", "memory"]) {
        if (!r[part] || !r[part][res]) problem(deploy, `no ${res} ${part}`);
      }
    }

    // Drain: the preStop pause, then up to PDF_TIMEOUT for the renders.
    const timeout = Number(env.PDF_TIMEOUT || 30);
    const pre = container.lifecycle && container.lifecycle.preStop;
    const pause = pre && pre.exec ? Number(pre.exec.command[pre.exec.command.length - 1]) || 0 : 0;
    const grace = pod.spec.terminationGracePeriodSeconds ?? 30;
    if (!(grace > timeout + pause)) {
      problem(deploy, `terminationGracePeriodSeconds ${grace} must exceed PDF_TIMEOUT ${timeout} + preStop ${pause}`);
    }

    const sc = container.securityContext || {};
    const podSc = pod.spec.securityContext || {};
    if (!(sc.runAsNonRoot ?? podSc.runAsNonRoot)) problem(deploy, "may run as root");
    if ((sc.runAsUser ?? podSc.runAsUser) === 0) problem(deploy, "runs as root");
    if (sc.allowPrivilegeEscalation !== false) problem(deploy, "allows privilege escalation");
    if (!(sc.capabilities && (sc.capabilities.drop || []).includes("ALL"))) {
      problem(deploy, "keeps Linux capabilities");
    }

    // The replacement file reaches the server's working directory.
    if (configMap) {
      const vol = pod.spec.volumes.find(
        (v) => v.configMap && v.configMap.name === configMap.metadata.name,
      );
      const mount = vol && container.volumeMounts.find((m) => m.name === vol.name);
      if (!configMap.data || !("image_replacements.json" in configMap.data)) {
        problem(configMap, "holds no image_replacements.json");
      } else {
        try {
          JSON.parse(configMap.data["image_replacements.json"]);
        } catch (e) {
          problem(configMap, `image_replacements.json is not JSON: ${e.message}`);
        }
      }
      if (!mount || !mount.mountPath.endsWith("/image_replacements.json")) {
        problem(deploy, "does not mount image_replacements.json from the ConfigMap");
      }
    }
  }

  if (service) {
    if (!selects(service.spec.selector, labels)) problem(service, "does not select the pods");
    if (!service.spec.ports.some((p) => p.targetPort === "http")) {
      problem(service, "does not target the http port");
    }
  }
  if (pdb && !selects(pdb.spec.selector && pdb.spec.selector.matchLabels, labels)) {
    problem(pdb, "does not select the pods");
  }
  if (hpa) {
    const t = hpa.spec.scaleTargetRef;
    if (t.kind !== "Deployment" || t.name !== deploy.metadata.name) {
      problem(hpa, "does not scale the Deployment");
    }
    if (hpa.spec.minReplicas < 2) problem(hpa, "fewer than two replicas leave no one to drain to");
  }
}

if (problems.length) {
  console.error(problems.join("\n"));
  process.exit(1);
}
console.log(`${renderedPath}: ${objects.length} objects valid, rules kept`);
