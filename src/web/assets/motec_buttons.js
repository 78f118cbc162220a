// The lap's MoTeC i2 files as download links, on the panel's pages and the league site's (each
// page's api.js says where its laps are).
import { api } from './api.js';
import { h } from './ui.js';

// One link each: the log (.ld) and its lap markers (.ldx), which i2
// reads from beside the log. `which` ("A", "B") names the lap where a page shows two.
export function motecButtons(id, which = '') {
  const suffix = which ? `-${which.toLowerCase()}` : '';
  const of = which ? ` ${which}` : '';
  return [
    h('a', {
      className: 'btn btn-ghost', href: api.exportUrl(id, 'ld'), download: '',
      dataset: { action: `export-ld${suffix}` },
      title: `Registro da volta${of} para o MoTeC i2, com os canais a 60 Hz`,
    }, `MoTeC${of} .ld`),
    h('a', {
      className: 'btn btn-ghost', href: api.exportUrl(id, 'ldx'), download: '',
      dataset: { action: `export-ldx${suffix}` },
      title: `Marcadores da volta${of} para o MoTeC i2 · guarde ao lado do .ld`,
    }, `MoTeC${of} .ldx`),
  ];
}
