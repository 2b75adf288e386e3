const zhCN = {
  app: {
    ready: 'Marvolt 已就绪',
    readyDetail: '连接核心完成，主界面即将在这里展开。',
  },
  errors: {
    uiLoadFailed: '界面加载异常',
    retry: '刷新重试',
    resetAndRestart: '恢复终端设置并重启',
  },
};

export default zhCN;
