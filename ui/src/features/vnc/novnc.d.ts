// noVNC ships ES modules without type declarations; the viewer types what it uses itself.
declare module '@novnc/novnc' {
  const RFB: unknown;
  export default RFB;
}
