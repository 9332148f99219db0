// Checks the objects `kubectl kustomize` renders from deploy/kubernetes or one
// of its overlays: each one against the Kubernetes schemas
// (kubernetes-models), then the rules the service depends on: startup,
// readiness and liveness probes on routes the API reference documents,
// resource requests and limits, a grace period longer than the drain, a
// non-root container without privileges, replicas spread over nodes and
// counted by the autoscaler alone, no egress, and a Service, autoscaler,
// disruption budget, network policy, ingress and replacement file that reach
// the Deployment's pods. An autoscaler on a custom metric needs the adapter
// rule that defines it (prometheus-adapter-values.yaml in the overlay),
// built from gauges the server exports.
//
//   node check-kubernetes.js rendered.yaml docs/openapi.yaml [overlay-dir]
"use strict";
const fs = require("fs");
const YAML = require("yaml");

const [renderedPath, openapiPath, overlayDir] = process.argv.slice(2);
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
const policy = only("NetworkPolicy");
const ingresses = objects.filter((o) => o.kind === "Ingress");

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

    for (const [name, expected] of [
      ["startupProbe", "/health"],
      ["readinessProbe", "/ready"],
      ["livenessProbe", "/health"],
    ]) {
      const get = container[name] && container[name].httpGet;
      if (!get) {
        problem(deploy, `no ${name} over HTTP`);
      } else if (!documentedGets.has(get.path)) {
        problem(deploy, `${name} asks ${get.path}, which docs/openapi.yaml does not document`);
      } else if (expected && get.path !== expected) {
        problem(deploy, `${name} must ask ${expected}`);
      }
    }

    const live = container.livenessProbe || {};
    if (live.initialDelaySeconds) {
      problem(deploy, "the liveness probe waits on a fixed delay; the startup probe covers start-up");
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

  if (hpa && deploy.spec.replicas !== undefined) {
    problem(deploy, "sets replicas beside an autoscaler, which every apply would reset");
  }
  const spread = pod.spec.topologySpreadConstraints || [];
  if (!spread.some((c) => c.topologyKey === "kubernetes.io/hostname" && selects(c.labelSelector && c.labelSelector.matchLabels, labels))) {
    problem(deploy, "does not spread its pods over nodes");
  }

  if (policy) {
    const types = policy.spec.policyTypes || [];
    if (!selects(policy.spec.podSelector && policy.spec.podSelector.matchLabels, labels)) {
      problem(policy, "does not select the pods");
    }
    if (!types.includes("Egress") || (policy.spec.egress || []).length !== 0) {
      problem(policy, "must deny all egress");
    }
    const toHttp = (policy.spec.ingress || []).some((rule) =>
      (rule.ports || []).some((p) => p.port === "http"),
    );
    if (!types.includes("Ingress") || !toHttp) problem(policy, "must allow ingress to the http port");
  }

  for (const ingress of ingresses) {
    const backends = (ingress.spec.rules || []).flatMap((rule) =>
      ((rule.http && rule.http.paths) || []).map((p) => p.backend.service),
    );
    if (!service || !backends.length || !backends.every((b) => b && b.name === service.metadata.name)) {
      problem(ingress, "does not reach the Service");
    }
    const a = ingress.metadata.annotations || {};
    const next = a["nginx.ingress.kubernetes.io/proxy-next-upstream"] || "";
    if (!/\bhttp_503\b/.test(next) || !/\bnon_idempotent\b/.test(next)) {
      problem(ingress, "does not retry a refused render (503 on a POST) on another replica");
    }
    if (a["nginx.ingress.kubernetes.io/proxy-request-buffering"] === "off") {
      problem(ingress, "cannot resend a body it does not buffer");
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
    for (const m of hpa.spec.metrics || []) {
      if (m.type !== "Pods") continue;
      checkAdapterRule(hpa, m.pods.metric.name);
    }
  }
}

// The custom metric comes from a prometheus-adapter rule in the overlay, over
// gauges the server exports (src/api/metrics.cpp).
function checkAdapterRule(hpa, metric) {
  const path = overlayDir && require("path").join(overlayDir, "prometheus-adapter-values.yaml");
  if (!path || !fs.existsSync(path)) {
    problem(hpa, `scales on ${metric}, but no prometheus-adapter-values.yaml defines it`);
    return;
  }
  const values = YAML.parse(fs.readFileSync(path, "utf8"));
  const rules = (values.rules && values.rules.custom) || [];
  const rule = rules.find((r) => r.name && r.name.as === metric);
  if (!rule) {
    problem(hpa, `no adapter rule names ${metric}`);
    return;
  }
  const exported = fs.readFileSync(require("path").join(__dirname, "../../src/api/metrics.cpp"), "utf8");
  for (const used of new Set(`${rule.seriesQuery} ${rule.metricsQuery}`.match(/vell_[a-z_]+/g) || [])) {
    if (!exported.includes(`"${used}`)) problem(hpa, `the adapter rule reads ${used}, which the server does not export`);
  }
  const o = (rule.resources && rule.resources.overrides) || {};
  if (!(o.pod && o.pod.resource === "pod")) problem(hpa, "the adapter rule does not map series to pods");
}

if (problems.length) {
  console.error(problems.join("\n"));
  process.exit(1);
}
console.log(`${renderedPath}: ${objects.length} objects valid, rules kept`);
